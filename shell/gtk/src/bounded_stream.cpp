// A GInputStream that stops after a byte count; reading goes to the wrapped stream.
#include "bounded_stream.hpp"

// The GInputStream parent must come first, so that the reinterpret_casts in the callbacks below
// see the same object.
struct ShellBoundedStream {
    GInputStream parent;
    GInputStream* base;
    // The bytes still allowed: reads are clipped to it, and it falls only by what the base stream
    // actually returned.
    guint64 remaining;
};

struct ShellBoundedStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(ShellBoundedStream, shell_bounded_stream, G_TYPE_INPUT_STREAM)

static gssize bounded_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
    auto* self = reinterpret_cast<ShellBoundedStream*>(stream);
    // Once the limit is reached, reads report end of stream without touching the base stream.
    if (self->remaining == 0) return 0;
    // Example: with 10 bytes left and a request for 4096, only 10 are asked of the base stream.
    if (count > self->remaining) count = gsize(self->remaining);
    gssize n = g_input_stream_read(self->base, buffer, count, cancellable, error);
    // A short read lowers remaining by its size; zero at the base stream's end, or -1 on error,
    // leaves it unchanged.
    if (n > 0) self->remaining -= guint64(n);
    return n;
}

static gboolean bounded_close(GInputStream* stream, GCancellable* cancellable, GError** error) {
    auto* self = reinterpret_cast<ShellBoundedStream*>(stream);
    return g_input_stream_close(self->base, cancellable, error);
}

static void bounded_finalize(GObject* object) {
    auto* self = reinterpret_cast<ShellBoundedStream*>(object);
    // Drops the reference taken in shell_bounded_stream_new before chaining up.
    g_clear_object(&self->base);
    G_OBJECT_CLASS(shell_bounded_stream_parent_class)->finalize(object);
}

static void shell_bounded_stream_class_init(ShellBoundedStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = bounded_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = bounded_read;
    G_INPUT_STREAM_CLASS(klass)->close_fn = bounded_close;
}

static void shell_bounded_stream_init(ShellBoundedStream* self) {
    self->base = nullptr;
    self->remaining = 0;
}

GInputStream* shell_bounded_stream_new(GInputStream* base, guint64 length) {
    auto* self = static_cast<ShellBoundedStream*>(g_object_new(shell_bounded_stream_get_type(), nullptr));
    // The stream keeps its own reference to base, released at finalize.
    self->base = G_INPUT_STREAM(g_object_ref(base));
    self->remaining = length;
    return G_INPUT_STREAM(self);
}
