/*
 * Runs one self-update from the key check to the folder swap, returning the first failure as text
 * for the page. The updater fetches the list and the file, update_trusted() ties the file to the
 * requested version, and only then does install_release() touch the disk.
 */
#include "update_install.hpp"

#include "install.hpp"
#include "trust.hpp"
#include "util/str_cat.hpp"

namespace korven::release {
namespace {

std::string progress_message(std::uint64_t received, std::optional<std::uint64_t> total) {
  return str_cat({"{\"event\":\"progress\",\"received\":", std::to_string(received),
                  ",\"total\":", total ? std::to_string(*total) : "null", "}"});
}

}  // namespace

std::optional<std::string> update_install(const InstallSettings& settings, std::string_view version,
                                          const Channel& channel) {
  if (!settings.key) return "This Tobrin cannot update itself.";
  UpdaterSettings updater_settings = settings.updater;
  updater_settings.public_key = *settings.key;
  auto updater = Updater::create(std::move(updater_settings));
  if (!updater) return std::move(updater.error());

  auto offer = updater->check();
  if (!offer) return str_cat({"The update list could not be read: ", offer.error()});
  if (!offer.value()) return "No update is available.";
  const Offer& o = **offer;
  // The list is fetched anew here and may have moved on since the page learned of `version`; a
  // different release is refused, not installed in its place.
  if (o.version != version)
    return str_cat({"The update list offers ", o.version, " instead of ", version, "."});

  // Pieces are summed, so 100 and then 50 bytes are reported as 100 and 150. An unknown total is
  // sent as null.
  std::uint64_t received = 0;
  auto bytes = updater->download(o, [&](std::uint64_t piece, std::optional<std::uint64_t> total) {
    received += piece;
    if (channel) channel(progress_message(received, total));
  });
  if (!bytes) return str_cat({"The download did not finish: ", bytes.error()});

  // download() has already checked the signature; this step adds that the signed file name belongs
  // to `version`.
  switch (update_trusted(*settings.key, bytes.value(), o.signature, version)) {
    case UpdateTrust::NotSigned:
      return "The download is not signed by ostrelwerk.";
    case UpdateTrust::WrongRelease:
      return "The download is not the release it was offered as.";
    case UpdateTrust::Trusted:
      break;
  }
  if (channel) channel("{\"event\":\"installing\"}");
  if (auto put = install_release(settings.install_folder, bytes.value()); !put) {
    return str_cat({"The update could not be put in place: ", put.error()});
  }
  return std::nullopt;
}

}  // namespace korven::release
