// Build tool: packs page files into a generated C++ source.
//
//   asset_packer pages --out F.cpp --function NAME [--dir ROOT] [--file /url=PATH]...
//                [--startup-script PATH]... [--strict]
//       An AssetTable function NAME() holding every file under ROOT (path "/" + relative)
//       and each --file, Brotli-compressed, with the policy hashes of the start-up
//       scripts. --strict refuses HTML with an inline script or style element.
//   asset_packer scripts --out F.cpp --startup-script PATH...
//       zorvanel::shell::startup_scripts() with each script's text and hash.
//   asset_packer icon --out F.cpp --png PATH
//       zorvanel::shell::builtin_window_icon() with the picture's RGBA pixels.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& message) {
  std::cerr << "asset_packer: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << text;
    if (!out) die("cannot write " + tmp.string());
  }
  fs::rename(tmp, path, ec);
  if (ec) die("cannot replace " + path.string() + ": " + ec.message());
}

std::string policy_hash(const std::string& text) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

std::string brotli(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    die("brotli compression failed");
  out.resize(size);
  return out;
}

std::string byte_array(const std::string& name, const std::string& data) {
  std::string s = "alignas(8) const std::uint8_t " + name + "[] = {";
  char buf[8];
  for (size_t i = 0; i < data.size(); ++i) {
    if (i % 20 == 0) s += "\n   ";
    std::snprintf(buf, sizeof buf, " %u,", static_cast<unsigned char>(data[i]));
    s += buf;
  }
  if (data.empty()) s += "0";
  s += "\n};\n";
  return s;
}

std::string cpp_string(const std::string& text) {
  std::string s = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      s += buf;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "\"";
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// An inline script is a <script> element without a src attribute; any <style> element
// is inline style. The pages' policy admits neither.
void check_no_inline(const std::string& path, const std::string& html) {
  std::string text = lower(html);
  if (text.find("<style") != std::string::npos) die(path + ": inline <style> element");
  for (size_t at = text.find("<script"); at != std::string::npos; at = text.find("<script", at + 1)) {
    size_t close = text.find('>', at);
    std::string tag = text.substr(at, close == std::string::npos ? std::string::npos : close - at);
    if (tag.find(" src=") == std::string::npos) die(path + ": inline <script> element");
  }
}

struct Args {
  std::string mode;
  fs::path out;
  std::string function;
  std::vector<fs::path> dirs;
  std::vector<std::pair<std::string, fs::path>> files;
  std::vector<fs::path> scripts;
  fs::path png;
  bool strict = false;
};

Args parse(int argc, char** argv) {
  if (argc < 2) die("usage: asset_packer pages|scripts|icon --out F.cpp ...");
  Args a;
  a.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--out") a.out = value();
    else if (arg == "--function") a.function = value();
    else if (arg == "--dir") a.dirs.emplace_back(value());
    else if (arg == "--file") {
      std::string v = value();
      auto eq = v.find('=');
      if (eq == std::string::npos || v[0] != '/') die("--file wants /url=PATH");
      a.files.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (arg == "--startup-script") a.scripts.emplace_back(value());
    else if (arg == "--png") a.png = value();
    else if (arg == "--strict") a.strict = true;
    else die("unknown argument " + arg);
  }
  if (a.out.empty()) die("--out is required");
  return a;
}

void pages(const Args& a) {
  if (a.function.empty()) die("--function is required");
  std::map<std::string, fs::path> files;  // sorted by page path
  for (const auto& dir : a.dirs) {
    if (!fs::is_directory(dir)) die(dir.string() + " is not a folder");
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      files["/" + fs::relative(e.path(), dir).generic_string()] = e.path();
    }
  }
  for (const auto& [url, path] : a.files) files[url] = path;
  if (files.empty()) die("no page files");

  std::string src =
      "// Generated by tools/asset_packer; do not edit.\n"
      "#include <cstdint>\n#include <string_view>\n\n"
      "#include \"shell/asset_table.hpp\"\n\nnamespace {\n";
  std::string entries, hashes, page_lists;
  int n = 0;
  for (const auto& [url, path] : files) {
    std::string data = read_file(path);
    bool html = url.ends_with(".html");
    if (html && a.strict) check_no_inline(url, data);
    std::string name = "file" + std::to_string(n++);
    src += byte_array(name, brotli(data));
    entries += "    {" + cpp_string(url) + ", {" + name + ", sizeof " + name + "}},\n";
    if (html) page_lists += "    {" + cpp_string(url) + ", {}},\n";
  }
  for (const auto& s : a.scripts) hashes += "    " + cpp_string(policy_hash(read_file(s))) + ",\n";
  src += "const zorvanel::shell::AssetFile kFiles[] = {\n" + entries + "};\n";
  src += "const std::string_view kGlobalHashes[] = {\n" + hashes + (hashes.empty() ? "    \"\"\n" : "") + "};\n";
  src += "const zorvanel::shell::PageScriptHashes kPageHashes[] = {\n" + page_lists +
         (page_lists.empty() ? "    {\"\", {}}\n" : "") + "};\n";
  src += "const zorvanel::shell::AssetTable kTable{\n    kFiles,\n";
  src += hashes.empty() ? "    {},\n" : "    kGlobalHashes,\n";
  src += page_lists.empty() ? "    {},\n" : "    kPageHashes,\n";
  src += "};\n}  // namespace\n\n";
  // The function may be qualified, e.g. zorvanel::ui_config::embedded_pages.
  auto colons = a.function.rfind("::");
  if (colons != std::string::npos) {
    src += "namespace " + a.function.substr(0, colons) + " {\nconst zorvanel::shell::AssetTable& " +
           a.function.substr(colons + 2) + "() { return kTable; }\n}\n";
  } else {
    src += "const zorvanel::shell::AssetTable& " + a.function + "() { return kTable; }\n";
  }
  write_file(a.out, src);
}

void scripts(const Args& a) {
  std::string src =
      "// Generated by tools/asset_packer; do not edit.\n"
      "#include <cstdint>\n\n#include \"shell/startup_scripts.hpp\"\n\n"
      "namespace zorvanel::shell {\nnamespace {\n";
  std::string entries;
  int n = 0;
  for (const auto& s : a.scripts) {
    std::string text = read_file(s);
    std::string name = "script" + std::to_string(n++);
    src += "const char " + name + "[] = " + cpp_string(text) + ";\n";
    entries += "    {" + cpp_string(s.filename().string()) + ", {" + name + ", sizeof " + name + " - 1}, " +
               cpp_string(policy_hash(text)) + "},\n";
  }
  src += "const StartupScript kScripts[] = {\n" + entries + "};\n}  // namespace\n\n";
  src += "std::span<const StartupScript> startup_scripts() { return kScripts; }\n\n}\n";
  write_file(a.out, src);
}

void icon(const Args& a) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, a.png.string().c_str()))
    die("cannot read " + a.png.string() + ": " + image.message);
  image.format = PNG_FORMAT_RGBA;
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
    die("cannot decode " + a.png.string() + ": " + image.message);
  std::string src =
      "// Generated by tools/asset_packer; do not edit.\n"
      "#include <cstdint>\n\n#include \"shell/app_config.hpp\"\n\nnamespace {\n" +
      byte_array("kPixels", pixels) + "}  // namespace\n\nnamespace zorvanel::shell {\n" +
      "WindowIcon builtin_window_icon() {\n  return {" + std::to_string(image.width) + ", " +
      std::to_string(image.height) + ", {kPixels, sizeof kPixels}};\n}\n}\n";
  write_file(a.out, src);
}

}  // namespace

int main(int argc, char** argv) {
  Args a = parse(argc, argv);
  if (a.mode == "pages") pages(a);
  else if (a.mode == "scripts") scripts(a);
  else if (a.mode == "icon") icon(a);
  else die("unknown mode " + a.mode);
  return 0;
}
