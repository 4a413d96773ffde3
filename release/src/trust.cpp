/*
 * Builds two decisions on verified(): whether a download is the release asked for, and whether a
 * firmware entry is vouched for. The version is bound by the signed file name in the first and by
 * the rebuilt signed text in the second.
 */
#include "trust.hpp"

#include "minisign.hpp"
#include "util/str_cat.hpp"

namespace korven::release {

UpdateTrust update_trusted(std::string_view key, std::string_view bytes, std::string_view signature,
                           std::string_view version) {
  auto sig = verified(key, bytes, signature);
  if (!sig) return UpdateTrust::NotSigned;
  std::string_view rest = sig->trusted_comment;
  std::string_view file;
  // Fields are split at tabs and the first "file:" wins: "timestamp:1\tfile:x" loses 12
  // characters, then yields "x". Without such a field `file` stays empty and the result is
  // WrongRelease.
  while (true) {
    auto tab = rest.find('\t');
    auto field = rest.substr(0, tab);
    if (field.starts_with("file:")) {
      file = field.substr(5);
      break;
    }
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  // The closing hyphen keeps 1.2.3 from matching a file of 1.2.30.
  return file.starts_with(str_cat({"KORVEN-Tobrin-", version, "-"})) ? UpdateTrust::Trusted
                                                                     : UpdateTrust::WrongRelease;
}

std::string firmware_signed_text(std::string_view version, std::string_view file, std::string_view sha256) {
  return str_cat({"KORVEN firmware list 1\nversion ", version, "\nfile ", file, "\nsha256 ", sha256, "\n"});
}

bool firmware_list_trusted(const std::optional<std::string>& key, std::string_view version,
                           std::string_view file, std::string_view sha256,
                           const std::optional<std::string>& signature) {
  if (!key || !signature) return false;
  return verified(*key, firmware_signed_text(version, file, sha256), *signature).ok();
}

}  // namespace korven::release
