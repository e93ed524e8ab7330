#pragma once

// The connect-hardware prompt: one window with the banner, two lines of instructions and
// an OK button. It reads and writes nothing; OK or the close box ends the program with 0.

#include <QIcon>
#include <QLocale>
#include <QPixmap>
#include <QWidget>

class QApplication;
class QFrame;
class QLabel;
class QPushButton;

namespace corva::prompt {

// Form1. Its controls carry the object names Frame1, Command1, Label1, Label2 and Image2.
class PromptWindow : public QWidget {
  Q_OBJECT

 public:
  explicit PromptWindow(QWidget* parent = nullptr);

  // Shows the window in the middle of its screen's work area, frame included.
  void ShowCentred();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void CentreOnScreen();
  // Places the controls for the current fonts.
  void Relayout();

  QFrame* frame1_ = nullptr;
  QPushButton* command1_ = nullptr;
  QLabel* label1_ = nullptr;
  QLabel* label2_ = nullptr;
};

// Loads and installs the translation for `locale` (German, French; English is
// the source). False when there is none.
bool InstallTranslations(const QLocale& locale);

// The banner picture and the program icon, from the embedded resources.
// The banner for a screen's device pixel ratio: 499 x 59 logical pixels.
QPixmap Banner(qreal devicePixelRatio = 1.0);
QIcon ProgramIcon();

// Product name, version and icon of the application object, and the
// translation for the system's locale.
void SetUpApplication(QApplication& app);

// The program: shows the window centred and runs until OK or the close box; returns the
// exit status (0).
int Run(QApplication& app);

}  // namespace corva::prompt
