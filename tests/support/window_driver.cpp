/*
 * Everything the driver knows comes from reading the process's JSON picture afresh; no window or
 * widget is cached between calls. Windows() turns the file into plain values, WaitUntil hands them
 * to a predicate on each poll, and whatever a caller needs later is copied out before that vector
 * goes. Input travels the other way, as xdotool commands whose outcome is not checked here.
 * Whether a key or click took effect is therefore learned from a later picture, which is why Focus
 * and TypeInto repeat their input until it shows.
 */
#include "support/window_driver.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "support/files.h"
#include "support/shell.h"
#include "support/wait_for.h"

namespace tandril::testing {

namespace {

using namespace std::chrono_literals;

// Drops each "&" that has a character after it and copies that character unseen, so "&Save" gives
// "Save" and "A&&B" gives "A&B". An "&" at the very end stays.
std::string withoutMnemonics(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// One argument for sh, whatever it holds.
std::string quoted(const std::string& s) {
  // Inside single quotes sh expands nothing, but a single quote cannot be escaped there either.
  // Each one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

UiRect rectOf(const nlohmann::json& j) { return {j.value("x", 0), j.value("y", 0), j.value("w", 0), j.value("h", 0)}; }

UiWidget widgetOf(const nlohmann::json& j) {
  UiWidget w;
  w.name = j.value("name", "");
  w.cls = j.value("class", "");
  w.text = j.value("text", "");
  w.rect = rectOf(j);
  w.enabled = j.value("enabled", false);
  w.isDefault = j.value("default", false);
  // Stays unset when the key is absent, which keeps a widget without a check state apart from an
  // unchecked one.
  if (j.contains("checked")) w.checked = j["checked"].get<bool>();
  w.length = j.value("length", -1);
  return w;
}

// The result points into windows and dies with it. The title is a pattern, so parentheses or dots
// meant literally must be escaped by the caller; a malformed pattern throws std::regex_error.
const UiWindow* findWindow(const std::vector<UiWindow>& windows, const std::string& title) {
  const std::regex re(title);
  for (const auto& w : windows)
    if (std::regex_match(w.title, re)) return &w;
  return nullptr;
}

// Null is accepted, so a lookup's result can be passed straight in.
bool onScreen(const UiWidget* w) { return w && w->rect.w > 0 && w->rect.h > 0; }
bool usable(const UiWidget* w) { return onScreen(w) && w->enabled; }

}  // namespace

// Names are tried on all widgets before any text, so a button's caption cannot hide a widget of
// that name further down. The pointer lives as long as this window's widgets vector.
const UiWidget* UiWindow::Widget(std::string_view nameOrText) const {
  for (const auto& w : widgets)
    if (w.name == nameOrText) return &w;
  for (const auto& w : widgets)
    if (!w.text.empty() && w.cls.ends_with("Button") && withoutMnemonics(w.text) == withoutMnemonics(nameOrText))
      return &w;
  return nullptr;
}

const UiWidget* UiWindow::Action(std::string_view name) const {
  for (const auto& a : actions)
    if (a.name == name) return &a;
  return nullptr;
}

const UiWidget* UiWindow::DefaultButton() const {
  for (const auto& w : widgets)
    if (w.isDefault) return &w;
  return nullptr;
}

// Also creates the folder, so it is there before the process starts.
std::vector<std::string> DesktopEnv(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  return {"TANDRIL_WIDGET_MAP=" + folder.string(), "TANDRIL_GL_PROBE_LIMIT=60s"};
}

// The arguments pass through a shell: text from outside needs quoted() first.
void Xdotool(const std::string& args) { ShellOutput("xdotool " + args + " 2>/dev/null"); }

// Process 4711 is read from folder/4711.json, so pid must be that of the process that writes the
// picture, not of a wrapper that started it.
WindowDriver::WindowDriver(std::filesystem::path folder, pid_t pid) : file_(folder / (std::to_string(pid) + ".json")) {}

std::string WindowDriver::Picture() const { return ReadAll(file_.string()); }

std::vector<UiWindow> WindowDriver::Windows() const {
  std::vector<UiWindow> out;
  // With exceptions off, text that does not parse gives a discarded value, which is no object. An
  // empty or half-written picture thus counts as no windows, and a wait simply looks again.
  const auto doc = nlohmann::json::parse(ReadAll(file_.string()), nullptr, false);
  if (!doc.is_object() || !doc.contains("windows")) return out;
  for (const auto& j : doc["windows"]) {
    UiWindow w;
    w.id = j.value("id", "");
    w.title = j.value("title", "");
    w.name = j.value("name", "");
    w.cls = j.value("class", "");
    w.rect = rectOf(j);
    w.active = j.value("active", false);
    w.focus = j.value("focus", "");
    for (const auto& c : j.value("widgets", nlohmann::json::array())) w.widgets.push_back(widgetOf(c));
    for (const auto& c : j.value("actions", nlohmann::json::array())) w.actions.push_back(widgetOf(c));
    out.push_back(std::move(w));
  }
  return out;
}

bool WindowDriver::WaitUntil(const std::function<bool(const std::vector<UiWindow>&)>& pred, Limit limit) const {
  return WaitFor([&] { return pred(Windows()); }, limit);
}

std::optional<UiWindow> WindowDriver::WaitForWindow(const std::string& title, Limit limit) const {
  std::optional<UiWindow> found;
  WaitUntil(
      [&](const std::vector<UiWindow>& windows) {
        // Copied, because the vector is gone once the predicate returns.
        if (const UiWindow* w = findWindow(windows, title)) found = *w;
        return found.has_value();
      },
      limit);
  return found;
}

void WindowDriver::ClickAt(const UiWindow& w, const UiRect& r, int button) const {
  // Relative to the X window: the server puts the pointer there whatever
  // position the toolkit believes the window to have.
  Xdotool(fmt::format("mousemove --sync --window {} {} {} click {}", w.id, r.x + r.w / 2, r.y + r.h / 2, button));
}

bool WindowDriver::Shows(const std::string& title, const std::string& widget, Limit limit,
                         const std::function<bool(const UiWidget&)>& pred) const {
  return WaitUntil(
      [&](const std::vector<UiWindow>& windows) {
        const UiWindow* w = findWindow(windows, title);
        const UiWidget* found = w ? w->Widget(widget) : nullptr;
        return onScreen(found) && (!pred || pred(*found));
      },
      limit);
}

bool WindowDriver::Click(const std::string& title, const std::string& widget, Limit limit) const {
  std::optional<UiWindow> window;
  UiRect at;
  bool ready = WaitUntil(
      [&](const std::vector<UiWindow>& windows) {
        const UiWindow* w = findWindow(windows, title);
        if (!w || !usable(w->Widget(widget))) return false;
        // Window and rectangle come from the same picture that passed the test, so the click goes
        // to the place where the widget was seen enabled.
        window = *w;
        at = w->Widget(widget)->rect;
        return true;
      },
      limit);
  if (ready) ClickAt(*window, at);
  return ready;
}

bool WindowDriver::ClickAction(const std::string& menu, const std::string& action, Limit limit) const {
  std::optional<UiWindow> window;
  UiRect at;
  bool ready = WaitUntil(
      [&](const std::vector<UiWindow>& windows) {
        for (const auto& w : windows) {
          // The menu's name is compared literally, not as a pattern. If the item is not usable in
          // one window of that name, the search goes on to the next.
          if (w.name != menu || !usable(w.Action(action))) continue;
          window = w;
          at = w.Action(action)->rect;
          return true;
        }
        return false;
      },
      limit);
  if (ready) ClickAt(*window, at);
  return ready;
}

bool WindowDriver::Focus(const std::string& title, const std::string& widget, Limit limit) const {
  // Asked again now and then, not on every look: the process answers in its own time.
  std::chrono::steady_clock::time_point lastAsked{};
  // Works in steps over several looks: an inactive window is first given the keyboard, and only a
  // picture that shows it active leads to the click. Both requests share lastAsked, so they are at
  // least 500 ms apart. The focus is compared by objectName, so a button's text does not do here.
  return WaitUntil(
      [&](const std::vector<UiWindow>& windows) {
        const UiWindow* w = findWindow(windows, title);
        if (!w) return false;
        if (w->active && w->focus == widget) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastAsked < 500ms) return false;
        lastAsked = now;
        // Without a window manager nobody else gives a window the keyboard; a
        // line edit takes the focus from a click, as from a user's.
        if (!w->active)
          Xdotool("windowfocus " + w->id);
        else if (const UiWidget* target = w->Widget(widget); usable(target) && target->cls == "QLineEdit")
          ClickAt(*w, target->rect);
        return false;
      },
      limit);
}

bool WindowDriver::TypeInto(const std::string& title, const std::string& widget, const std::string& text,
                            Limit limit) const {
  // One deadline covers all rounds; each step gets what is left of it, not the full limit again.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto left = [&] { return std::chrono::duration_cast<Limit>(deadline - std::chrono::steady_clock::now()); };
  auto shows = [&](const std::vector<UiWindow>& windows) {
    const UiWindow* w = findWindow(windows, title);
    const UiWidget* e = w ? w->Widget(widget) : nullptr;
    if (!e) return false;
    // A password field shows no text, so its length decides: "secret" needs 6.
    return e->text == text || (e->text.empty() && e->length == static_cast<int>(text.size()) && !text.empty());
  };
  // Select all and type again until it took: the end result is the same however often it runs.
  while (left() > 0ms) {
    if (!Focus(title, widget, left())) return false;
    // Clearing first keeps leftovers of an earlier round out of the result.
    Xdotool("key --clearmodifiers ctrl+a BackSpace");
    Xdotool("type --delay 10 " + quoted(text));
    if (WaitUntil(shows, std::min<Limit>(left(), 5s))) return true;
  }
  return WaitUntil(shows, 0ms);
}

}  // namespace tandril::testing
