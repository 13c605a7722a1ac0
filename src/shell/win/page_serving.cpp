// The pages through the web view: each request on the host's origin answered from the
// shell's page table (or, for the empty document of a close, by the host itself), each
// document's commit, and the page messages with their replies, carried by the channel of
// shell/web_message_channel.hpp. A request that cannot be answered gets a server error;
// a call that cannot be handled gets an error answer.
#include <shlwapi.h>

#include <utility>

#include "base/json_record.hpp"
#include "core/log.hpp"
#include "platform/wide_text.hpp"
#include "shell/host_guard.hpp"
#include "shell/web_message_channel.hpp"
#include "shell/win/detail/host.hpp"
#include "shell/win/detail/webview2_backend.hpp"

namespace zorvanel::shell::win {
namespace {

const log::Logger kLog{"shell"};

using platform::narrow;
using platform::widen;

// The empty document of a close, of the host's own origin; its scripts may not run.
PageResponse blank_document() {
  PageResponse page;
  page.status = 200;
  page.reason = "OK";
  page.content_type = "text/html; charset=utf-8";
  page.security_policy = "default-src 'none'";
  return page;
}

bool is_blank_document(std::string_view uri) {
  const std::string blank = std::string(kOrigin) + std::string(kBlankPath);
  return uri == blank || (uri.starts_with(blank) && (uri[blank.size()] == '?' || uri[blank.size()] == '#'));
}

}  // namespace

void WebView2Backend::add_page_handlers(HostWindow& w) {
  const WindowId id = w.id;
  EventRegistrationToken token{};
  using WebView = ICoreWebView2;
  auto loading = make_handler<ICoreWebView2ContentLoadingEventHandler, WebView*, ICoreWebView2ContentLoadingEventArgs*>(
      IID_ICoreWebView2ContentLoadingEventHandler, [this, id](WebView* sender, ICoreWebView2ContentLoadingEventArgs*) {
        TaskString source;
        if (checked(sender->get_Source(source.put()), "WebView.get_Source"))
          events_->page_committed(id, narrow(source.text()));
        return S_OK;
      });
  checked(w.web_view->add_ContentLoading(loading.get(), &token), "WebView.add_ContentLoading", &w);
  auto message =
      make_handler<ICoreWebView2WebMessageReceivedEventHandler, WebView*, ICoreWebView2WebMessageReceivedEventArgs*>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [this, id](WebView*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            page_message(id, args);
            return S_OK;
          });
  checked(w.web_view->add_WebMessageReceived(message.get(), &token), "WebView.add_WebMessageReceived", &w);
  auto request = make_handler<ICoreWebView2WebResourceRequestedEventHandler, WebView*,
                              ICoreWebView2WebResourceRequestedEventArgs*>(
      IID_ICoreWebView2WebResourceRequestedEventHandler,
      [this](WebView*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        serve(args);
        return S_OK;
      });
  checked(w.web_view->add_WebResourceRequested(request.get(), &token), "WebView.add_WebResourceRequested", &w);
}

// ---- pages ----------------------------------------------------------------------------------

void WebView2Backend::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComRef<ICoreWebView2WebResourceRequest> request;
  TaskString uri;
  PageResponse page;
  if (!checked(args->get_Request(request.put()), "WebResourceRequestedEventArgs.get_Request") || !request ||
      !checked(request->get_Uri(uri.put()), "WebResourceRequest.get_Uri")) {
    page = server_error();
  } else if (std::string address = narrow(uri.text()); is_blank_document(address)) {
    page = blank_document();
  } else {
    page = page_request(*events_, address);
  }
  if (respond(args, page) || page.status == 500) return;
  kLog.error("a page request could not be answered; answering it with a server error",
             {{"uri", narrow(uri.text())}, {"status", std::to_string(page.status)}});
  respond(args, server_error());
}

bool WebView2Backend::respond(ICoreWebView2WebResourceRequestedEventArgs* args, const PageResponse& page) {
  ComRef<IStream> body;
  if (!page.body.empty()) {
    *body.put() = SHCreateMemStream(page.body.data(), static_cast<UINT>(page.body.size()));
    if (!body) {
      kLog.error("a page's body could not be handed to the web view", {{"bytes", std::to_string(page.body.size())}});
      return false;
    }
  }
  std::string headers;
  if (!page.content_type.empty()) headers += "Content-Type: " + page.content_type + "\r\n";
  if (!page.security_policy.empty()) headers += "Content-Security-Policy: " + page.security_policy + "\r\n";
  headers += "Cache-Control: no-store";
  ComRef<ICoreWebView2WebResourceResponse> response;
  if (!checked(environment_
                   ? environment_->CreateWebResourceResponse(body.get(), page.status, widen(page.reason).c_str(),
                                                             widen(headers).c_str(), response.put())
                   : E_UNEXPECTED,
               "Environment.CreateWebResourceResponse") ||
      !response) {
    return false;
  }
  return checked(args->put_Response(response.get()), "WebResourceRequestedEventArgs.put_Response");
}

// ---- page messages ----------------------------------------------------------------------------

void WebView2Backend::page_message(WindowId window, ICoreWebView2WebMessageReceivedEventArgs* args) {
  TaskString source, text;
  if (FAILED(args->TryGetWebMessageAsString(text.put()))) {
    kLog.info("a page message that is not a text was dropped");
    return;
  }
  auto message = read_channel_message(narrow(text.text()));
  if (!message) {
    kLog.info("a page message outside the shell's channel was dropped");
    return;
  }
  // The reply holds nothing of the web view: it finds the window again when it is called.
  PageReply reply = [this, window, id = message->id](std::optional<std::string> envelope) {
    if (!envelope) return;
    HostWindow* w = find(window);
    if (w && w->web_view) {
      checked(w->web_view->PostWebMessageAsJson(widen(channel_reply(id, *envelope)).c_str()),
              "WebView.PostWebMessageAsJson", w);
    }
  };
  // Whoever sent it, unknown, is not of the application's origin: the call is refused.
  if (!checked(args->get_Source(source.put()), "WebMessageReceivedEventArgs.get_Source")) {
    return reply(reply_envelope("", false, json::quote("shell: the page's address could not be read")));
  }
  shell::page_message(*events_, window, narrow(source.text()), message->call, std::move(reply));
}

}  // namespace zorvanel::shell::win
