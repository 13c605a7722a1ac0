// Each library of the Windows build, linked statically and used once for real under Wine: an
// HTTPS request to a local server whose CA was made for this run, the digests and random bytes
// of OpenSSL, the compressors, archives, an image, a log file, a socket and a JSON document.
// The server and its CA come from scripts/test.d/40-windows.sh through the environment:
// ZORVANEL_DEPS_PORT (the server on 127.0.0.1), ZORVANEL_DEPS_CA (the CA that signed its
// certificate), ZORVANEL_DEPS_OTHER_CA (a CA that did not).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <asio.hpp>
#include <archive.h>
#include <archive_entry.h>
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <png.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <zlib.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads a variable that the test script must set. An unset or empty one records a failure but
// returns an empty string, so the calling test runs on and fails at its own checks.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << name << " is not set (the test server of scripts/test.d/40-windows.sh)";
    return {};
  }
  return value;
}

// 2000 lines cycle over 37 numbers and carry multi-byte UTF-8. This makes the text repetitive
// enough to shrink below a tenth and exercises non-ASCII bytes.
Bytes sample_text() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += fmt::format("line {} of the sample, Привет ⧉\n", i % 37);
  return Bytes(text.begin(), text.end());
}

// --- curl on OpenSSL ------------------------------------------------------------------------------

struct Fetch {
  // The transfer code and the HTTP status are kept apart. A refused certificate shows in code, and
  // status is only meaningful when code is CURLE_OK.
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string error;
};

Fetch fetch(const std::string& host, const std::string& ca_file) {
  Fetch result;
  const std::string port = env("ZORVANEL_DEPS_PORT");
  const std::string url = "https://" + host + ":" + port + "/";
  char error[CURL_ERROR_SIZE] = {};
  CURL* e = curl_easy_init();
  curl_slist* resolve = curl_slist_append(nullptr, (host + ":" + port + ":127.0.0.1").c_str());
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(e, CURLOPT_CAINFO, ca_file.c_str());
  // Only https is allowed, so a plain http URL would be refused rather than fetched.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(
      e, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
      });
  result.code = curl_easy_perform(e);
  // Asked even after a failure; a transfer that got no response leaves status at 0.
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &result.status);
  result.error = error;
  curl_easy_cleanup(e);
  // The resolve list must stay alive while the handle uses it, so it is freed only after cleanup.
  curl_slist_free_all(resolve);
  return result;
}

// Pins the TLS back end to OpenSSL 3.5 and the protocol list to exactly http and https. The list
// is sorted so the check does not depend on the order curl reports.
TEST(Curl, IsBuiltOnOpenSslWithHttpsAndDecoders) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  EXPECT_EQ(std::string(info->ssl_version).rfind("OpenSSL/3.5", 0), 0u) << info->ssl_version;
  EXPECT_TRUE(info->features & CURL_VERSION_SSL);
  EXPECT_TRUE(info->features & CURL_VERSION_LIBZ);
  EXPECT_TRUE(info->features & CURL_VERSION_BROTLI);
  std::vector<std::string> protocols;
  for (auto p = info->protocols; *p != nullptr; ++p) protocols.emplace_back(*p);
  std::sort(protocols.begin(), protocols.end());
  EXPECT_EQ(protocols, (std::vector<std::string>{"http", "https"}));
}

TEST(Curl, FetchesOverTlsFromAServerTheGivenCaSigned) {
  const Fetch got = fetch("127.0.0.1", env("ZORVANEL_DEPS_CA"));
  ASSERT_EQ(got.code, CURLE_OK) << got.error;
  EXPECT_EQ(got.status, 200);
  EXPECT_NE(got.body.find("TLSv1.3"), std::string::npos) << got.body;
}

TEST(Curl, RefusesAServerItCannotVerify) {
  struct Case {
    const char* what;
    std::string host;
    std::string ca;
  };
  // Both cases reach the same local server. One trusts only a CA that did not sign its
  // certificate, and the other asks for a name the certificate does not carry. Each must fail
  // verification with no body delivered.
  const Case cases[] = {
      {"signed by another CA", "127.0.0.1", env("ZORVANEL_DEPS_OTHER_CA")},
      {"certificate for another name", "elsewhere.test", env("ZORVANEL_DEPS_CA")},
  };
  for (const Case& c : cases) {
    const Fetch got = fetch(c.host, c.ca);
    EXPECT_EQ(got.code, CURLE_PEER_FAILED_VERIFICATION) << c.what << ": " << got.error;
    EXPECT_TRUE(got.body.empty()) << c.what;
  }
}

// --- OpenSSL --------------------------------------------------------------------------------------

std::string hex(const unsigned char* data, size_t size) {
  // Two lowercase hex digits per byte, so a 32-byte digest gives 64 characters.
  std::string out;
  for (size_t i = 0; i < size; ++i) out += fmt::format("{:02x}", data[i]);
  return out;
}

TEST(OpenSsl, DigestsAndDrawsRandomBytesFromTheSystem) {
  // 3.5: the first with ML-KEM and the hybrid key exchange the tunnel offers first.
  EXPECT_GE(OpenSSL_version_num(), 0x30500000UL);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  ASSERT_EQ(EVP_Digest("abc", 3, digest, &size, EVP_sha256(), nullptr), 1);
  // The expected value is the standard SHA-256 digest of "abc".
  EXPECT_EQ(hex(digest, size), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  unsigned char a[32] = {}, b[32] = {};
  ASSERT_EQ(RAND_bytes(a, sizeof a), 1);
  ASSERT_EQ(RAND_bytes(b, sizeof b), 1);
  // Two independent 32-byte draws match by chance with probability 2^-256, so equality would mean
  // the generator repeats.
  EXPECT_NE(hex(a, sizeof a), hex(b, sizeof b));
}

// --- zlib, brotli, liblzma ------------------------------------------------------------------------

struct Codec {
  const char* name;
  // Each codec is a pair of captureless lambdas stored as function pointers. An empty optional
  // means the library reported failure.
  std::optional<Bytes> (*compress)(const Bytes&);
  // size is the original length, passed as output capacity; the buffer is then trimmed to what was
  // produced.
  std::optional<Bytes> (*decompress)(const Bytes&, size_t size);
};

const Codec codecs[] = {
    {"zlib",
     [](const Bytes& in) -> std::optional<Bytes> {
       // compressBound gives the worst-case size, so a single call has room. size is then set to
       // the bytes actually used.
       Bytes out(compressBound(in.size()));
       uLongf size = out.size();
       if (compress2(out.data(), &size, in.data(), in.size(), Z_BEST_COMPRESSION) != Z_OK) return {};
       out.resize(size);
       return out;
     },
     [](const Bytes& in, size_t size) -> std::optional<Bytes> {
       Bytes out(size);
       uLongf got = out.size();
       // uncompress reports an error on a cut stream instead of returning partial output, which
       // the truncation check relies on.
       if (uncompress(out.data(), &got, in.data(), in.size()) != Z_OK) return {};
       out.resize(got);
       return out;
     }},
    {"brotli",
     [](const Bytes& in) -> std::optional<Bytes> {
       Bytes out(BrotliEncoderMaxCompressedSize(in.size()));
       size_t size = out.size();
       if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(), in.data(),
                                  &size, out.data()))
         return {};
       out.resize(size);
       return out;
     },
     [](const Bytes& in, size_t size) -> std::optional<Bytes> {
       Bytes out(size);
       size_t got = out.size();
       if (BrotliDecoderDecompress(in.size(), in.data(), &got, out.data()) != BROTLI_DECODER_RESULT_SUCCESS) return {};
       out.resize(got);
       return out;
     }},
    {"xz",
     [](const Bytes& in) -> std::optional<Bytes> {
       Bytes out(lzma_stream_buffer_bound(in.size()));
       // Unlike the other encoders, this one takes size as an output position that starts at 0 and
       // is advanced by the encoder. It uses preset 6 with a CRC64 check.
       size_t size = 0;
       if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, in.data(), in.size(), out.data(), &size, out.size()) !=
           LZMA_OK)
         return {};
       out.resize(size);
       return out;
     },
     [](const Bytes& in, size_t size) -> std::optional<Bytes> {
       Bytes out(size);
       uint64_t memlimit = UINT64_MAX;
       size_t in_pos = 0, out_pos = 0;
       // The buffer decoder returns LZMA_OK only when the whole stream has ended, so half a stream
       // yields an error code.
       if (lzma_stream_buffer_decode(&memlimit, 0, nullptr, in.data(), &in_pos, in.size(), out.data(), &out_pos,
                                     out.size()) != LZMA_OK)
         return {};
       out.resize(out_pos);
       return out;
     }},
};

// The packed size must fall below a tenth of the input. Half of each packed stream must fail to
// decode rather than yield partial data.
TEST(Compression, EachCodecRoundTripsAndRejectsATruncatedStream) {
  const Bytes text = sample_text();
  for (const Codec& codec : codecs) {
    const std::optional<Bytes> packed = codec.compress(text);
    ASSERT_TRUE(packed) << codec.name;
    EXPECT_LT(packed->size(), text.size() / 10) << codec.name;
    EXPECT_EQ(codec.decompress(*packed, text.size()), text) << codec.name;
    const Bytes truncated(packed->begin(), packed->begin() + packed->size() / 2);
    EXPECT_FALSE(codec.decompress(truncated, text.size())) << codec.name;
  }
}

// --- libarchive -----------------------------------------------------------------------------------

struct Entry {
  std::string path;
  std::string data;  // empty for the folder
  bool folder = false;
  // Defaulted equality compares all three fields, so a read-back must match path, contents and
  // kind.
  bool operator==(const Entry&) const = default;
};

// Writes the entries into a fixed 1 MiB (1,048,576-byte) memory buffer; used tracks the bytes
// written and becomes the final size. Failures are recorded with EXPECT, so writing goes on and
// the later comparison shows the damage.
Bytes write_archive(int (*format)(archive*), int (*filter)(archive*), const std::vector<Entry>& entries) {
  Bytes out(1 << 20);
  size_t used = 0;
  archive* a = archive_write_new();
  EXPECT_EQ(format(a), ARCHIVE_OK) << archive_error_string(a);
  // zip takes no outer filter, so its case passes nullptr.
  if (filter != nullptr) {
    EXPECT_EQ(filter(a), ARCHIVE_OK) << archive_error_string(a);
  }
  EXPECT_EQ(archive_write_open_memory(a, out.data(), out.size(), &used), ARCHIVE_OK) << archive_error_string(a);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, e.folder ? 0755 : 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    // The folder and the empty file get a header only, with no data call.
    if (!e.data.empty()) {
      EXPECT_EQ(archive_write_data(a, e.data.data(), e.data.size()), la_ssize_t(e.data.size()));
    }
    archive_entry_free(entry);
  }
  // Closing writes the format's trailer and the filter's last block, so used is complete only
  // after it.
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// Every filter and format is enabled, so the reader has to detect the kind itself. filter_code
// receives the code libarchive gives for filter 0.
std::vector<Entry> read_archive(const Bytes& bytes, int* filter_code) {
  std::vector<Entry> entries;
  archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  EXPECT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK) << archive_error_string(a);
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    Entry e{archive_entry_pathname(entry), {}, archive_entry_filetype(entry) == AE_IFDIR};
    char buffer[4096];
    la_ssize_t n;
    while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) e.data.append(buffer, size_t(n));
    entries.push_back(e);
  }
  *filter_code = archive_filter_code(a, 0);
  archive_read_free(a);
  return entries;
}

// Each archive must be under a quarter of the text size. zip compresses its entries itself, so it
// has no outer filter and must report none.
TEST(Archive, WritesAndReadsBackEachFormatTheLauncherUnpacks) {
  const Bytes text = sample_text();
  const std::vector<Entry> entries = {
      {"pack/", "", true},
      {"pack/notes.txt", std::string(text.begin(), text.end())},
      {"pack/empty.txt", ""},
  };
  struct Case {
    const char* name;
    int (*format)(archive*);
    int (*filter)(archive*);
    int filter_code;
  };
  const Case cases[] = {
      {"tar.xz", archive_write_set_format_pax_restricted, archive_write_add_filter_xz, ARCHIVE_FILTER_XZ},
      {"tar.gz", archive_write_set_format_pax_restricted, archive_write_add_filter_gzip, ARCHIVE_FILTER_GZIP},
      {"zip", archive_write_set_format_zip, nullptr, ARCHIVE_FILTER_NONE},
  };
  for (const Case& c : cases) {
    const Bytes packed = write_archive(c.format, c.filter, entries);
    EXPECT_LT(packed.size(), text.size() / 4) << c.name;
    int filter_code = -1;
    EXPECT_EQ(read_archive(packed, &filter_code), entries) << c.name;
    EXPECT_EQ(filter_code, c.filter_code) << c.name;
  }
}

// --- libpng ---------------------------------------------------------------------------------------

TEST(Png, WritesAndReadsBackAnImage) {
  // A 3 by 2 RGBA image with four bytes per pixel. The channel values differ, including a half
  // alpha, so a swapped or altered channel would break the round trip.
  const Bytes pixels = {255, 0, 0, 255, 0,   255, 0,   128, 0, 0, 255, 0,  // first row, RGBA
                        1,   2, 3, 4,   250, 251, 252, 253, 9, 8, 7,   6};
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 3;
  image.height = 2;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call only measures. The write then fills a buffer of that size and sets size to the
  // bytes used, and a row stride of 0 lets the library derive it from width and format.
  ASSERT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr)) << image.message;
  Bytes file(size);
  ASSERT_TRUE(png_image_write_to_memory(&image, file.data(), &size, 0, pixels.data(), 0, nullptr)) << image.message;
  // The file must open with the eight-byte PNG signature.
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));

  png_image read{};
  read.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&read, file.data(), size)) << read.message;
  EXPECT_EQ(read.width, 3u);
  EXPECT_EQ(read.height, 2u);
  // Asking for the same RGBA format it was written in means no conversion, so the bytes can be
  // compared exactly.
  read.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE gives the buffer length for the chosen format: 3 × 2 × 4 = 24 bytes.
  Bytes back(PNG_IMAGE_SIZE(read));
  ASSERT_TRUE(png_image_finish_read(&read, nullptr, back.data(), 0, nullptr)) << read.message;
  EXPECT_EQ(back, pixels);
}

// --- spdlog on fmt --------------------------------------------------------------------------------

TEST(Spdlog, WritesAFormattedLineToALogFile) {
  const auto folder = std::filesystem::temp_directory_path() / fmt::format("zorvanel-deps-{}", std::rand());
  std::filesystem::create_directories(folder);
  const auto file = folder / "launcher.log";
  {
    // Passing true truncates, so the file starts empty even if it already existed.
    auto logger = spdlog::basic_logger_mt("deps-test", file.string(), true);
    // Level and message only, with no time stamp, so the written line can be compared exactly.
    logger->set_pattern("[%l] %v");
    logger->info("{} files, {:.2f} MB, {}", 3, 2.5, "Привет");
    logger->flush();
    // Dropping the name from spdlog's registry lets the logger die at the end of the scope. That
    // closes the file before it is read back and removed, and frees the name for another
    // registration.
    spdlog::drop("deps-test");
  }
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  EXPECT_EQ(text, "[info] 3 files, 2.50 MB, Привет\n");
  std::filesystem::remove_all(folder);
}

// --- asio and nlohmann-json (headers only) --------------------------------------------------------

TEST(Asio, ConnectsToTheLocalServer) {
  const std::string port = env("ZORVANEL_DEPS_PORT");
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::error_code error;
  // std::stoi throws on non-numeric text, such as the empty string env returns for an unset port.
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))}, error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(int(socket.remote_endpoint().port()), std::stoi(port));
}

TEST(Json, ParsesAndWritesADocument) {
  const auto doc = nlohmann::json::parse(R"({"name": "Привет", "sizes": [1, 2.5], "ok": true})");
  EXPECT_EQ(doc["name"], "Привет");
  EXPECT_EQ(doc["sizes"][1], 2.5);
  // dump writes keys sorted, as the default object type is an ordered map, with no spaces and with
  // non-ASCII text unescaped.
  EXPECT_EQ(doc.dump(), R"({"name":"Привет","ok":true,"sizes":[1,2.5]})");
  EXPECT_THROW(
      {
        const auto incomplete = nlohmann::json::parse(R"({"a":)");
        (void)incomplete;
      },
      nlohmann::json::parse_error);
}

}  // namespace
