// The two URI schemes: the application's pages, served from the embedded assets, and the asset scheme's local
// files, served from the descriptor that was checked, in byte ranges when asked.
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backend_internal.hpp"
#include "bounded_stream.hpp"
#include "shell/assets.hpp"

namespace shell::gtk {
namespace {

void finish(WebKitURISchemeRequest* request, int status, const std::string& mime, GInputStream* stream, gint64 length,
            const std::vector<Header>& headers) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, guint(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(response, h);   // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void finish_text(WebKitURISchemeRequest* request, int status, const std::string& mime, const std::string& body,
                 const std::vector<Header>& headers) {
    std::unique_ptr<GBytes, BytesUnref> bytes(g_bytes_new(body.data(), body.size()));
    GObj<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    finish(request, status, mime, stream.get(), gint64(body.size()), headers);
}

}  // namespace

void GtkBackend::on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string prefix = std::string(page_scheme) + "://localhost/";
    if (!uri || !std::string_view(uri).starts_with(prefix) || !self->ctx_->assets) {
        finish_text(request, 404, "text/plain", "not found", {});
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string key = asset_key(path ? path : "/");
    auto cached = self->pages_.find(key);
    if (cached == self->pages_.end()) {
        PageResponse r = serve_page(*self->ctx_->assets, self->ctx_->csp, path ? path : "/");
        if (r.status != 200) {
            finish_text(request, r.status, r.mime_type, r.body, {});
            return;
        }
        // Each page is decompressed once and then served from memory: the bytes are shared with every
        // stream that WebKit reads, never copied per request.
        auto* body = new std::string(std::move(r.body));
        CachedPage page{std::move(r.mime_type), std::move(r.csp),
                        std::unique_ptr<GBytes, BytesUnref>(g_bytes_new_with_free_func(
                            body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
                            body))};
        cached = self->pages_.emplace(std::move(key), std::move(page)).first;
    }
    const CachedPage& page = cached->second;
    std::vector<Header> headers;
    if (!page.csp.empty()) headers.emplace_back("Content-Security-Policy", page.csp);
    GObj<GInputStream> stream(g_memory_input_stream_new_from_bytes(page.body.get()));
    finish(request, 200, page.mime_type, stream.get(), gint64(g_bytes_get_size(page.body.get())), headers);
}

void GtkBackend::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    // Untrusted: the address is the page's.
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto asset = resolve_local_asset(uri ? uri : "", self->ctx_->asset_protocol);
    if (!asset) {
        finish_text(request, asset.error().status, "text/plain", asset.error().reason, {});
        return;
    }
    std::string size = std::to_string(asset->size);
    // The application's pages may read these files (a PDF viewer fetches its document); no other origin may.
    // Whatever a file holds, a frame that shows it runs no script, and the type is never guessed from it.
    std::vector<Header> headers{{"Accept-Ranges", "bytes"},
                                {"Access-Control-Allow-Origin", std::string(page_scheme) + "://localhost"},
                                {"X-Content-Type-Options", "nosniff"}};
    if (std::string policy = asset_response_policy(asset->mime_type); !policy.empty())
        headers.emplace_back("Content-Security-Policy", std::move(policy));
    const char* range_header = nullptr;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
        range_header = soup_message_headers_get_one(h, "Range");
    auto range = parse_range(range_header ? range_header : "", asset->size);
    if (!range) {
        headers.emplace_back("Content-Range", "bytes */" + size);
        finish_text(request, 416, "text/plain", range.error(), headers);
        return;
    }
    // Served from the descriptor that was checked, never reopened by name.
    if (*range && ::lseek(asset->file.get(), off_t((*range)->first), SEEK_SET) < 0) {
        finish_text(request, 500, "text/plain", std::string("cannot seek: ") + std::strerror(errno), {});
        return;
    }
    GObj<GInputStream> in(g_unix_input_stream_new(asset->file.release(), TRUE));
    if (!*range) {
        finish(request, 200, asset->mime_type, in.get(), gint64(asset->size), headers);
        return;
    }
    const ByteRange& br = **range;
    GObj<GInputStream> part(shell_bounded_stream_new(in.get(), br.length));
    headers.emplace_back("Content-Range",
                         "bytes " + std::to_string(br.first) + "-" + std::to_string(br.first + br.length - 1) + "/" + size);
    finish(request, 206, asset->mime_type, part.get(), gint64(br.length), headers);
}

}  // namespace shell::gtk
