/*
 * Performs one blocking HTTPS GET with libcurl and streams the body to the caller's sink.
 * https_get sets up the handle and a Transfer record, and libcurl passes that record to on_data
 * for each piece received. on_data can stop the transfer only through its return value, so it
 * leaves the reason in the record, and https_get turns it into an error message afterwards.
 */
#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>

#include "config/updater.h"

namespace tesvane {

namespace {

// libcurl's global setup has to be finished before handles are used; call_once makes concurrent
// first callers wait for it.
void ensure_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Borrows the arguments of https_get, which stay alive because the transfer runs entirely within
// that call.
struct Transfer {
    CURL* curl = nullptr;
    HttpsRequest const* request = nullptr;
    std::function<void(std::optional<std::uint64_t>)> const* started = nullptr;
    std::function<bool(std::string_view)> const* sink = nullptr;
    bool announced = false;
    std::uint64_t received = 0;
    bool too_large = false;
    bool refused_status = false;
    long status = 0;
};

void announce(Transfer& t) {
    if (t.announced) return;
    t.announced = true;
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // libcurl gives -1 for an unknown length, which is passed on as no value. `started` may be an
    // empty function, as in Updater::check, so it is tested first.
    if (*t.started) (*t.started)(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
}

// Returning anything but `n` makes libcurl abort with a write error.
size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t const n = size * count;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
    // Checked before the sink runs, so the body of an error page never ends up in a manifest or
    // package.
    if (t.status != 200) {
        t.refused_status = true;
        return 0;
    }
    // A limit of 0 means none. The test includes the new piece: with a limit of 1,048,576 and
    // 1,040,000 bytes received, a piece of 16,384 is refused whole.
    if (t.request->max_bytes && t.received + n > t.request->max_bytes) {
        t.too_large = true;
        return 0;
    }
    announce(t);
    t.received += n;
    if (!(*t.sink)(std::string_view(data, n))) return 0;
    return n;
}

}  // namespace

std::string network_failure_text(int curl_code, std::string_view detail) {
    if (detail.empty()) detail = curl_easy_strerror(static_cast<CURLcode>(curl_code));
    return fmt::format("curl: ({}) {}", curl_code, detail);
}

Status https_get(HttpsRequest const& request, std::function<void(std::optional<std::uint64_t>)> const& started,
                 std::function<bool(std::string_view)> const& sink) {
    if (!request.url.starts_with("https://")) return make_error("update: only https addresses are used");
    ensure_curl();
    CURL* curl = curl_easy_init();
    if (!curl) return make_error("update: the network library failed to start");
    Transfer t{.curl = curl, .request = &request, .started = &started, .sink = &sink};
    // Zeroed so that it reads as empty if libcurl writes no detail; network_failure_text then
    // falls back to the general text for the code. Being a local array, it is still readable after
    // the handle is released.
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
    // Keeps libcurl from using signals for its timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Tesvane/" TESVANE_VERSION);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    CURLcode const code = curl_easy_perform(curl);
    // A response without a body never reaches on_data, so its status is read here; a 204 is then
    // reported as the server's answer.
    if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.status);
    curl_easy_cleanup(curl);

    // Both flags are tested before the curl code, since an abort from on_data would otherwise show
    // up only as a write error.
    if (t.too_large) return make_error("update: the download is larger than allowed");
    if (t.refused_status || (code == CURLE_OK && t.status != 200)) {
        return make_error(fmt::format("update: the server answered {}", t.status));
    }
    if (code != CURLE_OK) {
        return make_error(network_failure_text(code, error));
    }
    announce(t);
    return {};
}

}  // namespace tesvane
