// An input stream that yields at most a given number of bytes of another stream: the body of a range answer
// of the asset protocol, read lazily so that a large file is never held in memory.
#pragma once

#include <gio/gio.h>

G_BEGIN_DECLS

GInputStream* shell_bounded_stream_new(GInputStream* base, guint64 length);

G_END_DECLS
