#pragma once
// The asset table served to the page: each file unpacked, with its content type and the page's policy.
#include <string>
#include <string_view>
#include <vector>

namespace korven::app {

struct Asset {
  std::string_view path;
  std::string_view content_type;
  std::string body;
};

// The unpacked asset at an absolute path, or null. Each file is unpacked once, when first asked for.
const Asset* find_asset(std::string_view path);
std::vector<std::string_view> asset_paths();

// By the file's extension; unknown ones are application/octet-stream.
std::string_view content_type_for(std::string_view path);

// The page's content-security policy, with the script hashes computed when the page was embedded.
const std::string& content_security_policy();

// One more origin the page may fetch from (a test run's own feed server); call before the first policy.
void allow_connect_origin(std::string origin);

// A test run's own release feed for the page ("" for none), told by test_feed_script; call before serving.
void name_test_feed(std::string feed);
// The script, added after the page's bridge script, that names the test run's feed; empty otherwise.
const std::string& test_feed_script();

// "scheme://host[:port]" of an address; the whole text when it has no path.
std::string origin_of(std::string_view url);

}  // namespace korven::app
