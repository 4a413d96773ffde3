#include "device/unit_documents.hpp"

namespace korven {

UnitDocuments default_unit_documents() {
  // The readers and the writer of config.toml are not part of the core yet: until they are, the
  // simulated unit holds no document and refuses every document written to it.
  return UnitDocuments{};
}

}  // namespace korven
