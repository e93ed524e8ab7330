// The small window shown while the start-up probes the adapters, which can
// take seconds per adapter before the main window appears. It says which
// adapter is being probed and takes no input.
#pragma once

#include <QSplashScreen>
#include <QString>

namespace corva::ui {

class StartupSplash : public QSplashScreen {
  Q_OBJECT
 public:
  // "Scanning for powerline network adapters, please wait....", translated.
  static QString Headline();

  StartupSplash();
  ~StartupSplash() override;

  // Shown while the start-up runs; the caller hands it every probe try.
  void Attach();
  void Detach();

  // Shows which adapter is being probed, and paints at once.
  void ShowProbe(int adapter, const char* name, int attempt, int tries);
  QString Detail() const { return detail_; }

 protected:
  void drawContents(QPainter* painter) override;

 private:
  // Paints now. Timers are left out: the monitor must not run inside the
  // start-up, and neither must any user input.
  void Pump();

  QString detail_;
  bool attached_ = false;
};

}  // namespace corva::ui
