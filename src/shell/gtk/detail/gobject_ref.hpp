// Owning holders for what GLib, GTK and WebKit hand out with a reference or as an owned
// copy: the holder lets go of it when it goes, and is never copied.
#pragma once

#include <memory>

#include <glib-object.h>
#include <webkit2/webkit2.h>

namespace zorvanel::gtk {

template <typename T, auto Release>
struct Releaser {
  void operator()(T* p) const noexcept { Release(p); }
};

template <typename T>
void unref_object(T* object) {
  g_object_unref(object);
}

// A GObject: a content manager, web settings, a pixbuf, a stream, a response, a JSC value
// or context.
template <typename T>
using Ref = std::unique_ptr<T, Releaser<T, &unref_object<T>>>;

using BytesRef = std::unique_ptr<GBytes, Releaser<GBytes, &g_bytes_unref>>;
using ErrorRef = std::unique_ptr<GError, Releaser<GError, &g_error_free>>;
using CharsRef = std::unique_ptr<gchar, Releaser<gchar, &g_free>>;
using UserScriptRef = std::unique_ptr<WebKitUserScript, Releaser<WebKitUserScript, &webkit_user_script_unref>>;
using ScriptReplyRef =
    std::unique_ptr<WebKitScriptMessageReply, Releaser<WebKitScriptMessageReply, &webkit_script_message_reply_unref>>;
using ApplicationInfoRef =
    std::unique_ptr<WebKitApplicationInfo, Releaser<WebKitApplicationInfo, &webkit_application_info_unref>>;

}  // namespace zorvanel::gtk
