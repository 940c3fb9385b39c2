// The date-range resync window: the operator names a period and the service
// re-reads its orders from JTL-Wawi and sends them to Veltra again. The window
// only writes the request (a command file in the shop's folder).
#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/error.h"
#include "core/time.h"
#include "datadir/import_phase.h"
#include "ui/widgets/importance.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tandril::ui {

// The import phase in the folder's status.json; nothing when the file is
// missing, does not decode or names no phase.
std::optional<datadir::ImportPhase> readImportPhase(const std::string& directory);

// The shop folder a request goes to: tenants/<id> below the data directory.
// Without an id, the only configured shop's folder (the service reads commands
// only in shop folders). An unusable id, an id that is not configured, or no id
// with none or several shops configured, is an error the user is shown.
// `configPath` empty: the configuration is not consulted.
Result<std::string> ResyncTargetDir(const std::string& dataDir, const std::string& configPath,
                                    const std::string& tenantID);

inline constexpr const char* resyncWindowTitle = "Veltra: Re-import a date range";

// What the window needs before it opens: the target folder, or nothing once the
// user has been told why there is no window (an initial import still runs, or
// the shop cannot be found).
std::optional<std::string> PrepareResync(const std::string& dataDir, const std::string& configPath,
                                         const std::string& tenantID);

struct ResyncWindowOptions {
  std::string directory;   // where the command file goes
  Clock* clock = nullptr;  // the system clock when null
};

class ResyncWindow : public QWidget {
 public:
  explicit ResyncWindow(ResyncWindowOptions opts, QWidget* parent = nullptr);

 private:
  void startReimport();
  // The status line; the window grows when it needs more room than it has.
  void say(const QString& text, Importance importance);
  Time now() const;

  ResyncWindowOptions opts_;
  QLineEdit* from_;
  QLineEdit* to_;
  QCheckBox* force_;
  QPushButton* start_;
  QLabel* status_;
};

// Shows the window for the shop until it is closed: false when it was not shown.
bool RunResync(const std::string& tenantID);

}  // namespace tandril::ui
