#pragma once
// Owning holders for the GLib and GStreamer references the adapter takes: each releases its
// reference once, when it goes, with the function the library names for it. Internal to the
// webrtc component; nothing here crosses a public header.

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <memory>
#include <string>

namespace vesta::transfer::webrtc {

namespace detail {
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GstObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
struct Free {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct PromiseUnref {
    void operator()(GstPromise* promise) const { gst_promise_unref(promise); }
};
struct MessageUnref {
    void operator()(GstMessage* message) const { gst_message_unref(message); }
};
struct SdpMessageFree {
    void operator()(GstSDPMessage* message) const { gst_sdp_message_free(message); }
};
struct DescriptionFree {
    void operator()(GstWebRTCSessionDescription* description) const {
        gst_webrtc_session_description_free(description);
    }
};
struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct ChecksumFree {
    void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};
}  // namespace detail

// A GObject reference (g_object_unref).
template <typename T>
using ObjectRef = std::unique_ptr<T, detail::ObjectUnref>;
// A GstObject reference (gst_object_unref).
template <typename T>
using GstObjectRef = std::unique_ptr<T, detail::GstObjectUnref>;
// Memory from g_malloc, such as a string a property getter returned (g_free).
template <typename T>
using GFree = std::unique_ptr<T, detail::Free>;
using PromiseRef = std::unique_ptr<GstPromise, detail::PromiseUnref>;
// A bus message (gst_message_unref); it holds a reference to the object that posted it.
using MessageRef = std::unique_ptr<GstMessage, detail::MessageUnref>;
using SdpMessage = std::unique_ptr<GstSDPMessage, detail::SdpMessageFree>;
using SessionDescription = std::unique_ptr<GstWebRTCSessionDescription, detail::DescriptionFree>;
using BytesRef = std::unique_ptr<GBytes, detail::BytesUnref>;
using Checksum = std::unique_ptr<GChecksum, detail::ChecksumFree>;

// A new reference to object, owned by the holder.
template <typename T>
ObjectRef<T> TakeRef(T* object) {
    return ObjectRef<T>(static_cast<T*>(g_object_ref(object)));
}

// A GError filled through Out() and freed with the holder.
class Error {
public:
    Error() = default;
    ~Error() { g_clear_error(&error_); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;

    GError** Out() { return &error_; }
    // The error's message, or fallback when there is none.
    std::string Text(const char* fallback) const {
        return error_ != nullptr && error_->message != nullptr ? error_->message : fallback;
    }

private:
    GError* error_ = nullptr;
};

// The message of error, or fallback when there is none.
inline std::string ErrorText(const GError* error, const char* fallback) {
    return error != nullptr && error->message != nullptr ? error->message : fallback;
}

// A property of object read into an owned holder: a string (GFree<gchar>) or an object
// (ObjectRef<T>); empty when the property is unset.
inline GFree<gchar> StringProperty(gpointer object, const char* name) {
    gchar* value = nullptr;
    g_object_get(object, name, &value, nullptr);
    return GFree<gchar>(value);
}
template <typename T = GObject>
ObjectRef<T> ObjectProperty(gpointer object, const char* name) {
    T* value = nullptr;
    g_object_get(object, name, &value, nullptr);
    return ObjectRef<T>(value);
}

}  // namespace vesta::transfer::webrtc
