#include "prompt_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QString>

#include "corva_version.h"

// The resources live in a static library: register them once, from the global namespace.
static void InitPromptResources() {
  Q_INIT_RESOURCE(prompt);
}

namespace corva::prompt {
namespace {

// The window's layout is given in twips; 15 twips make one pixel at 96 dpi. Qt scales
// these logical pixels with the screen's device pixel ratio.
constexpr int kTwipsPerPixel = 15;
constexpr int Px(int twips) {
  return twips / kTwipsPerPixel;
}

constexpr char kCaption[] = "Corvaplex - Connect Hardware";
constexpr char kOkText[] = "OK";
constexpr char kPlugInText[] =
    "To complete the installation of your USB Adaptor, plug it into a USB port on your PC "
    "now.";
constexpr char kWizardText[] =
    "If this is the first time this adaptor has been installed, the Windows Found New "
    "Hardware Wizard will launch.  Complete the wizard and press the OK button below when "
    "finished.";
constexpr char kProductName[] = "Brightjack";
constexpr char kPromptFontFamily[] = "Tahoma";
constexpr double kPromptFontPoints = 8.25;

// Client area of the window, in twips.
constexpr int kClientWidth = 7425;
constexpr int kClientHeight = 3675;

QRect TwipRect(int left, int top, int width, int height) {
  return QRect(Px(left), Px(top), Px(width), Px(height));
}

// Tahoma 8.25 pt, normal weight. Where Tahoma is not installed the system's sans-serif
// face stands in; those (DejaVu Sans, Verdana-like) run about an eighth wider than Tahoma,
// and Label2 would then need a fourth line that its 45 pixels cannot show. So the stand-in
// is asked semi-condensed: a condensed face where one is installed, else Qt narrows the
// regular one.
QFont TahomaFont() {
  const QString family = QString::fromLatin1(kPromptFontFamily);
  QFont font(family);
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(kPromptFontPoints);
  font.setWeight(QFont::Normal);
  if (!QFontDatabase::hasFamily(family)) {
    font.setStretch(QFont::SemiCondensed);
  }
  return font;
}

void EnsureResources() {
  static const bool done = [] {
    InitPromptResources();
    return true;
  }();
  (void)done;
}

}  // namespace

QPixmap Banner() {
  EnsureResources();
  return QPixmap(QStringLiteral(":/jackprompt/art/banner.png"));
}

QIcon ProgramIcon() {
  EnsureResources();
  QIcon icon;
  for (int size : {16, 32, 48}) {
    icon.addFile(QStringLiteral(":/jackprompt/art/jackprompt-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

PromptWindow::PromptWindow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowIcon(ProgramIcon());
  resize(Px(kClientWidth), Px(kClientHeight));

  // Controls in creation order. Positions are fixed, as in the original form; the window
  // can still be resized, the controls stay where they are.
  auto* frame1 = new QFrame(this);
  frame1->setObjectName(QStringLiteral("Frame1"));
  frame1->setFrameShape(QFrame::HLine);
  frame1->setFrameShadow(QFrame::Sunken);
  frame1->setGeometry(TwipRect(120, 2760, 7215, 135));

  auto* command1 = new QPushButton(QString::fromLatin1(kOkText), this);
  command1->setObjectName(QStringLiteral("Command1"));
  command1->setFont(TahomaFont());
  command1->setGeometry(TwipRect(5880, 3120, 1335, 375));
  command1->setFocusPolicy(Qt::StrongFocus);
  command1->setAutoDefault(true);  // Enter presses the focused button, as on Windows

  auto* label1 = new QLabel(QString::fromLatin1(kPlugInText), this);
  label1->setObjectName(QStringLiteral("Label1"));
  label1->setWordWrap(true);
  label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label1->setGeometry(TwipRect(1200, 1200, 4815, 495));

  auto* label2 = new QLabel(QString::fromLatin1(kWizardText), this);
  label2->setObjectName(QStringLiteral("Label2"));
  label2->setFont(TahomaFont());
  label2->setWordWrap(true);
  label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label2->setGeometry(TwipRect(1200, 1920, 4695, 675));

  // The picture control is 120 twips wider than the client area: its right edge is cut off.
  auto* image2 = new QLabel(this);
  image2->setObjectName(QStringLiteral("Image2"));
  image2->setFrameShape(QFrame::Box);
  image2->setFrameShadow(QFrame::Plain);
  image2->setLineWidth(1);
  image2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  image2->setScaledContents(false);
  image2->setPixmap(Banner());
  image2->setGeometry(TwipRect(0, 0, 7545, 945));

  // Labels, frame and picture take no focus; the button is the only control that does.
  for (QWidget* passive : {static_cast<QWidget*>(frame1), static_cast<QWidget*>(label1),
                           static_cast<QWidget*>(label2), static_cast<QWidget*>(image2)}) {
    passive->setFocusPolicy(Qt::NoFocus);
  }
  setFocusProxy(command1);
  command1->setFocus();

  // OK ends the program at once.
  connect(command1, &QPushButton::clicked, this, [this] {
    close();
    QCoreApplication::exit(0);
  });
}

void PromptWindow::CentreOnScreen() {
  const QScreen* target = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (target == nullptr) {
    return;
  }
  QRect outer(QPoint(0, 0), frameGeometry().size());
  outer.moveCenter(target->availableGeometry().center());
  move(outer.topLeft());
}

void PromptWindow::ShowCentred() {
  // Before the window is shown its frame is not known and the client size stands in; once
  // shown, the window system may have told the frame, and the window is placed again.
  CentreOnScreen();
  show();
  CentreOnScreen();
}

void SetUpApplication(QApplication& app) {
  QCoreApplication::setApplicationName(QString::fromLatin1(kProductName));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kPromptVersion));
  app.setWindowIcon(ProgramIcon());
}

int Run(QApplication& app) {
  // The window is the program's only one: closing it by its close box ends the loop too.
  app.setQuitOnLastWindowClosed(true);
  PromptWindow window;
  window.ShowCentred();
  window.activateWindow();
  return app.exec();
}

}  // namespace corva::prompt
