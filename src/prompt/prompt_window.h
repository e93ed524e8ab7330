#pragma once

// The connect-hardware prompt: one window with the banner, two lines of instructions and
// an OK button. It reads and writes nothing; OK or the close box ends the program with 0.

#include <QIcon>
#include <QPixmap>
#include <QWidget>

class QApplication;

namespace corva::prompt {

// Form1. Its controls carry the object names Frame1, Command1, Label1, Label2 and Image2.
class PromptWindow : public QWidget {
  Q_OBJECT

 public:
  explicit PromptWindow(QWidget* parent = nullptr);

  // Shows the window in the middle of its screen's work area, frame included.
  void ShowCentred();

 private:
  void CentreOnScreen();
};

// The banner picture and the program icon, from the embedded resources.
QPixmap Banner();
QIcon ProgramIcon();

// Product name, version and icon of the application object.
void SetUpApplication(QApplication& app);

// The program: shows the window centred and runs until OK or the close box; returns the
// exit status (0).
int Run(QApplication& app);

}  // namespace corva::prompt
