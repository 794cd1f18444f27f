#include "core/http_get.h"

#include "core/runtime_library.h"

// Calls go through pointers resolved at run time; keep curl's type-checking macros out of it.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <strings.h>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace core {

namespace {

constexpr std::size_t kMaxBuffered = 1 << 20;  // pause the transfer beyond this
constexpr std::chrono::milliseconds kReadWait{100};

// libcurl is opened on first use rather than linked: with its TLS, LDAP, Kerberos and SSH
// libraries it is some thirty shared objects, and loading and relocating them at every start
// cost the surface more than its whole budget for showing the first frame. Only the boot
// phase's download needs it.
struct Curl {
  decltype(&curl_global_init) globalInit;
  decltype(&curl_url) url;
  decltype(&curl_url_set) urlSet;
  decltype(&curl_url_get) urlGet;
  decltype(&curl_url_cleanup) urlCleanup;
  decltype(&curl_free) free;
  decltype(&curl_easy_init) easyInit;
  decltype(&curl_easy_setopt) easySetopt;
  decltype(&curl_easy_getinfo) easyGetinfo;
  decltype(&curl_easy_pause) easyPause;
  decltype(&curl_easy_strerror) easyStrerror;
  decltype(&curl_easy_cleanup) easyCleanup;
  decltype(&curl_multi_init) multiInit;
  decltype(&curl_multi_add_handle) multiAddHandle;
  decltype(&curl_multi_remove_handle) multiRemoveHandle;
  decltype(&curl_multi_perform) multiPerform;
  decltype(&curl_multi_poll) multiPoll;
  decltype(&curl_multi_info_read) multiInfoRead;
  decltype(&curl_multi_cleanup) multiCleanup;
};

// The loaded library, initialised once; nullptr (and why in `why`) when it cannot be loaded.
const Curl* curl(std::string* why = nullptr) {
  static Curl api{};
  static std::string error;
  static bool loaded = false;
  static std::once_flag once;
  std::call_once(once, [] {
    RuntimeLibrary lib("libcurl.so.4", "http client", "libcurl");
    auto bind = [&](auto& fn, const char* name) { lib.bind(fn, name); };
    bind(api.globalInit, "curl_global_init");
    bind(api.url, "curl_url");
    bind(api.urlSet, "curl_url_set");
    bind(api.urlGet, "curl_url_get");
    bind(api.urlCleanup, "curl_url_cleanup");
    bind(api.free, "curl_free");
    bind(api.easyInit, "curl_easy_init");
    bind(api.easySetopt, "curl_easy_setopt");
    bind(api.easyGetinfo, "curl_easy_getinfo");
    bind(api.easyPause, "curl_easy_pause");
    bind(api.easyStrerror, "curl_easy_strerror");
    bind(api.easyCleanup, "curl_easy_cleanup");
    bind(api.multiInit, "curl_multi_init");
    bind(api.multiAddHandle, "curl_multi_add_handle");
    bind(api.multiRemoveHandle, "curl_multi_remove_handle");
    bind(api.multiPerform, "curl_multi_perform");
    bind(api.multiPoll, "curl_multi_poll");
    bind(api.multiInfoRead, "curl_multi_info_read");
    bind(api.multiCleanup, "curl_multi_cleanup");
    if (!lib.ok()) {
      error = lib.error();
      return;
    }
    api.globalInit(CURL_GLOBAL_DEFAULT);
    loaded = true;
  });
  if (!loaded && why) *why = error;
  return loaded ? &api : nullptr;
}

// "30 s" for whole seconds, "250 ms" otherwise.
std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

bool isRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// Whether the address names its scheme and the scheme is http or https. Checked before
// anything is sent: a bare word would otherwise be taken for a host name and looked up.
bool isWebAddress(const std::string& url) {
  CURLU* u = curl()->url();
  if (!u) return false;
  bool ok = false;
  if (curl()->urlSet(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl()->urlGet(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
      std::string_view sv(scheme);
      ok = sv == "http" || sv == "https";
      curl()->free(scheme);
    }
  }
  curl()->urlCleanup(u);
  return ok;
}

}  // namespace

const char* redirectProtocols(std::string_view url) {
  // A secure address never falls back to plain http: nobody asked for that downgrade.
  const bool secure = url.size() >= 8 && strncasecmp(url.data(), "https://", 8) == 0;
  return secure ? "https" : "http,https";
}

std::string redactUrl(const std::string& url) {
  // Without the library no address is fetched either; keep any credentials out of sight.
  if (!curl()) return url.find('@') == std::string::npos ? url : "(an address with a password)";
  CURLU* u = curl()->url();
  if (!u) return url;
  std::string shown = url;
  unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME;
  if (curl()->urlSet(u, CURLUPART_URL, url.c_str(), flags) == CURLUE_OK) {
    char* password = nullptr;
    if (curl()->urlGet(u, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK && password) {
      curl()->free(password);
      char* out = nullptr;
      if (curl()->urlSet(u, CURLUPART_PASSWORD, "xxxxx", 0) == CURLUE_OK &&
          curl()->urlGet(u, CURLUPART_URL, &out, 0) == CURLUE_OK && out) {
        shown = out;
        curl()->free(out);
      } else {
        shown = "(an address with a password)";
      }
    }
  }
  curl()->urlCleanup(u);
  return shown;
}

Result<std::unique_ptr<HttpGet>> HttpGet::open(const std::string& url, std::chrono::milliseconds timeout,
                                               const std::atomic<bool>* cancel,
                                               std::chrono::milliseconds headTimeout) {
  if (std::string why; !curl(&why)) return fail(why);
  if (!isWebAddress(url)) return fail(redactUrl(url) + ": not a valid http or https address");
  std::unique_ptr<HttpGet> get(new HttpGet());
  get->url_ = url;
  get->cancel_ = cancel;
  CURL* easy = curl()->easyInit();
  CURLM* multi = curl()->multiInit();
  get->easy_ = easy;
  get->multi_ = multi;
  if (!easy || !multi) return fail("http client: out of memory");

  curl()->easySetopt(easy, CURLOPT_URL, url.c_str());
  curl()->easySetopt(easy, CURLOPT_HTTPGET, 1L);
  curl()->easySetopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl()->easySetopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl()->easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl()->easySetopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols(url));
  curl()->easySetopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl()->easySetopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl()->easySetopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl()->easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl()->easySetopt(easy, CURLOPT_USERAGENT, "korvane-tui");
  curl()->easySetopt(easy, CURLOPT_ERRORBUFFER, get->errbuf_);
  curl()->easySetopt(easy, CURLOPT_WRITEFUNCTION, &HttpGet::onBody);
  curl()->easySetopt(easy, CURLOPT_WRITEDATA, get.get());
  curl()->easySetopt(easy, CURLOPT_HEADERFUNCTION, &HttpGet::onHeader);
  curl()->easySetopt(easy, CURLOPT_HEADERDATA, get.get());
  if (curl()->multiAddHandle(multi, easy) != CURLM_OK) return fail("http client: cannot start the request");

  const auto headDeadline = std::chrono::steady_clock::now() + headTimeout;
  while (!get->headDone_ && !get->done_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(headDeadline -
                                                                            std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) {
      return fail(redactUrl(url) + ": the server did not answer within " + durationText(headTimeout));
    }
    if (auto st = get->pump(std::min(kReadWait, left)); !st) return std::unexpected(st.error());
  }
  curl()->easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &get->status_);
  curl_off_t length = -1;
  if (curl()->easyGetinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    get->contentLength_ = static_cast<int64_t>(length);
  }
  // A short body may already be over here, cut short or not; read() reports which.
  if (get->done_ && get->result_ != CURLE_OK && get->result_ != CURLE_PARTIAL_FILE) {
    return std::unexpected(get->failure());
  }
  return get;
}

HttpGet::~HttpGet() {
  if (multi_ && easy_) curl()->multiRemoveHandle(static_cast<CURLM*>(multi_), static_cast<CURL*>(easy_));
  if (easy_) curl()->easyCleanup(static_cast<CURL*>(easy_));
  if (multi_) curl()->multiCleanup(static_cast<CURLM*>(multi_));
}

Error HttpGet::failure() const {
  if (result_ == CURLE_PARTIAL_FILE) {
    // The server closed the connection before the end of the body it announced (by its length
    // or by its chunks): what came is not the file, whatever size the caller expects.
    if (contentLength_ >= 0)
      return Error{"the download ended early: " + humanBytes(received_) + " of " + humanBytes(contentLength_),
                   0};
    return Error{"the download ended early: the server closed the connection after " + humanBytes(received_),
                 0};
  }
  std::string text = redactUrl(url_) + ": ";
  text += errbuf_[0] ? errbuf_ : curl()->easyStrerror(static_cast<CURLcode>(result_));
  long osErrno = 0;
  curl()->easyGetinfo(static_cast<CURL*>(easy_), CURLINFO_OS_ERRNO, &osErrno);
  return Error{std::move(text), static_cast<int>(osErrno)};
}

// One round of the transfer: waits up to `wait` for the socket, then moves what it can.
Status HttpGet::pump(std::chrono::milliseconds wait) {
  auto* multi = static_cast<CURLM*>(multi_);
  if (cancel_ && cancel_->load()) return std::unexpected(Error{"interrupted", EINTR});
  int running = 0;
  if (curl()->multiPerform(multi, &running) != CURLM_OK) return fail("http client: transfer failed");
  if (running > 0 && offset_ == buffer_.size()) {
    curl()->multiPoll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    if (cancel_ && cancel_->load()) return std::unexpected(Error{"interrupted", EINTR});
    if (curl()->multiPerform(multi, &running) != CURLM_OK) return fail("http client: transfer failed");
  }
  int left = 0;
  while (CURLMsg* msg = curl()->multiInfoRead(multi, &left)) {
    if (msg->msg == CURLMSG_DONE) {
      done_ = true;
      result_ = msg->data.result;
    }
  }
  if (done_) headDone_ = true;
  return {};
}

Result<ReadResult> HttpGet::read(std::span<char> buf) {
  if (offset_ == buffer_.size() && !done_) {
    if (paused_) {
      paused_ = false;
      curl()->easyPause(static_cast<CURL*>(easy_), CURLPAUSE_CONT);
    }
    if (auto st = pump(kReadWait); !st) return std::unexpected(st.error());
  }
  ReadResult out;
  std::size_t available = buffer_.size() - offset_;
  if (available > 0) {
    out.bytes = std::min(available, buf.size());
    std::memcpy(buf.data(), buffer_.data() + offset_, out.bytes);
    offset_ += out.bytes;
    if (offset_ == buffer_.size()) {
      buffer_.clear();
      offset_ = 0;
    }
    return out;
  }
  if (done_) {
    // Only a transfer libcurl saw through to its end is one: a partial one is a failure even
    // when no size was known to compare with.
    if (result_ != CURLE_OK) return std::unexpected(failure());
    out.end = true;
  }
  return out;
}

std::size_t HttpGet::onBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto* get = static_cast<HttpGet*>(self);
  std::size_t bytes = size * count;
  get->headDone_ = true;
  if (get->buffer_.size() - get->offset_ >= kMaxBuffered) {
    get->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  get->buffer_.append(data, bytes);
  get->received_ += static_cast<int64_t>(bytes);
  return bytes;
}

std::size_t HttpGet::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto* get = static_cast<HttpGet*>(self);
  std::size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    get->sawLocation_ = false;
  } else if (line.size() >= 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    get->sawLocation_ = true;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl()->easyGetinfo(static_cast<CURL*>(get->easy_), CURLINFO_RESPONSE_CODE, &code);
    bool more = (code >= 100 && code < 200) || (isRedirect(code) && get->sawLocation_);
    if (!more) get->headDone_ = true;
  }
  return bytes;
}

}  // namespace core
