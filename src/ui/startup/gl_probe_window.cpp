#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPainter>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "ui/startup/application.h"
#include "ui/startup/gl_probe.h"
#include "ui/widgets/message_box.h"
#include "ui/widgets/theme.h"

#ifndef _WIN32
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#endif

namespace tandril::ui {

namespace {

constexpr int closeAfterMs = 700;

int fail(const char* why) {
  std::fprintf(stderr, "gl-probe: %s\n", why);
  return 1;
}

// Plain widgets never load the GL driver; this one draws every frame through it.
class probeWindow : public QOpenGLWidget {
 public:
  probeWindow() {
    setWindowTitle(QStringLiteral("Tandril"));
    resize(300, 90);
    connect(this, &QOpenGLWidget::frameSwapped, this, [this] { painted = true; });
  }
  bool painted = false;

 protected:
  void paintGL() override {
    Variant v = InstalledVariant();
    QColor bg = Theme::Color("background", v);
    auto* f = context()->functions();
    f->glClearColor(bg.redF(), bg.greenF(), bg.blueF(), 1);
    f->glClear(GL_COLOR_BUFFER_BIT);
    QPainter p(this);
    p.setPen(Theme::Color("foreground", v));
    p.setFont(Theme::Font(FontStyle::Regular));
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Starting Tandril…"));
  }
};

// A framebuffer cleared to a known colour must read back as that colour.
bool drawsOffscreen(QOpenGLContext& ctx) {
  QOffscreenSurface surface;
  surface.setFormat(ctx.format());
  surface.create();
  if (!ctx.makeCurrent(&surface)) return false;
  bool ok = false;
  {
    QOpenGLFramebufferObject fbo(8, 8);
    if (fbo.isValid() && fbo.bind()) {
      auto* f = ctx.functions();
      f->glClearColor(107 / 255.0f, 9 / 255.0f, 187 / 255.0f, 1);
      f->glClear(GL_COLOR_BUFFER_BIT);
      ok = fbo.toImage().pixelColor(4, 4) == QColor(107, 9, 187);
      fbo.release();
    }
  }
  ctx.doneCurrent();
  return ok;
}

#ifndef _WIN32
// Keeps the loaded DRI driver mapped until the process ends: a driver unloaded
// at exit leaves leak reports that name no module and so cannot be told apart
// from ours.
void pinGLDriver() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
          dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}
#else
void pinGLDriver() {}
#endif

}  // namespace

int runGLProbe() {
  // Everything this child prints (Qt's and the driver's complaints, and its
  // own reason) goes to the file the parent reads when the probe fails.
  if (const char* report = std::getenv(glProbeReportVariable); report && *report) {
    if (!std::freopen(report, "a", stderr)) std::fprintf(stdout, "gl-probe: cannot write %s\n", report);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
  }
  // Qt would abort without a display; this is a failed probe, not a crash.
  if (!HasDisplay()) return fail("no display to open a window on");
  QApplication& app = EnsureApplication();
  QOpenGLContext ctx;
  if (!ctx.create()) return fail("no OpenGL context could be created");
  if (!drawsOffscreen(ctx)) return fail("an offscreen framebuffer did not read back what was drawn");
  pinGLDriver();

  probeWindow window;
  window.show();
  // Closed after 700 ms, but only once a frame has reached the screen: a slow
  // renderer still proves itself, a hanging one runs into the parent's limit.
  QTimer::singleShot(closeAfterMs, &window, [&window] {
    if (window.painted)
      window.close();
    else
      QObject::connect(&window, &QOpenGLWidget::frameSwapped, &window, &QWidget::close);
  });
  app.exec();
  return window.painted ? 0 : fail("the window was closed before it was drawn");
}

}  // namespace tandril::ui
