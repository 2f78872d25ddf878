#pragma once
// The X11 headers this layer uses, included once in the right order. Xlib defines a `Status`
// macro that would shadow the program's own `Status<>`, so it is removed here; include this
// after every header of the program.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>

#undef Status
