// A seam for the end-to-end tests on a real X server, off unless the
// environment variable TANDRIL_WIDGET_MAP names a folder. Then the process
// keeps <folder>/<pid>.json up to date with what its visible windows show:
// each window's X id, title, whether it is active and which widget has the
// focus, and its widgets' objectNames and on-screen rectangles (a menu's items
// too). Tests click and type where a widget really is, and wait on what the
// picture shows next. The text of a password field is never written.
#pragma once

class QApplication;
class QObject;

namespace tandril::ui {

// Starts keeping the picture when the environment asks for it, and returns
// its keeper (owned by app); nothing and null otherwise.
QObject* StartWidgetMapIfRequested(QApplication& app);

}  // namespace tandril::ui
