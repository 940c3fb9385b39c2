#include "ui/widgets/importance.h"

#include <QStyle>
#include <QWidget>

namespace tandril::ui {

const char* ImportanceName(Importance i) {
  switch (i) {
    case Importance::High:
      return "high";
    case Importance::Low:
      return "low";
    case Importance::Danger:
      return "danger";
    case Importance::Warning:
      return "warning";
    case Importance::Success:
      return "success";
    case Importance::Medium:
      break;
  }
  return "medium";
}

void SetImportance(QWidget* w, Importance i) {
  w->setProperty("importance", ImportanceName(i));
  // A style sheet reads dynamic properties only when the widget is polished again.
  w->style()->unpolish(w);
  w->style()->polish(w);
}

}  // namespace tandril::ui
