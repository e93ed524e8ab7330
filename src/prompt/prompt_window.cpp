#include "prompt_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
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
#include <QTranslator>
#include <algorithm>
#include <memory>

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

// Texts, translated where they are shown (context corva::prompt::PromptWindow).
constexpr char kContext[] = "corva::prompt::PromptWindow";
constexpr char kCaption[] =
    QT_TRANSLATE_NOOP("corva::prompt::PromptWindow", "Corvaplex - Connect Hardware");
constexpr char kOkText[] = QT_TRANSLATE_NOOP("corva::prompt::PromptWindow", "OK");
constexpr char kPlugInText[] = QT_TRANSLATE_NOOP(
    "corva::prompt::PromptWindow",
    "To complete the installation of your USB Adaptor, plug it into a USB port on your PC "
    "now.");
// On Linux no wizard runs: the system sets the adaptor up by itself.
constexpr char kSetUpText[] = QT_TRANSLATE_NOOP(
    "corva::prompt::PromptWindow",
    "If this is the first time this adaptor has been plugged in, your system sets it up by "
    "itself; this takes a few seconds.  Press the OK button below when its network "
    "connection appears.");
constexpr char kProductName[] = "Brightjack";
constexpr char kPromptFontFamily[] = "Tahoma";
constexpr double kPromptFontPoints = 8.25;

// Client area of the window, in twips.
constexpr int kClientWidth = 7425;
constexpr int kClientHeight = 3675;

QRect TwipRect(int left, int top, int width, int height) {
  return QRect(Px(left), Px(top), Px(width), Px(height));
}

QString Text(const char* source) {
  return QCoreApplication::translate(kContext, source);
}

// Places in twips, from the form.
const QRect kFramePlace = TwipRect(120, 2760, 7215, 135);
const QRect kButtonPlace = TwipRect(5880, 3120, 1335, 375);
const QRect kLabel1Place = TwipRect(1200, 1200, 4815, 495);
const QRect kLabel2Place = TwipRect(1200, 1920, 4695, 675);
const QRect kImagePlace = TwipRect(0, 0, 7545, 945);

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

QPixmap Banner(qreal devicePixelRatio) {
  EnsureResources();
  // Screens of ratio 2 and more get the picture drawn at twice the pixels, so
  // it stays sharp; its size in the window is the same.
  if (devicePixelRatio > 1.0) {
    QPixmap sharp(QStringLiteral(":/jackprompt/art/banner@2x.png"));
    if (!sharp.isNull()) {
      sharp.setDevicePixelRatio(2.0);
      return sharp;
    }
  }
  return QPixmap(QStringLiteral(":/jackprompt/art/banner.png"));
}

QIcon ProgramIcon() {
  EnsureResources();
  QIcon icon;
  for (int size : {16, 32, 48, 64, 96}) {
    icon.addFile(QStringLiteral(":/jackprompt/art/jackprompt-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

PromptWindow::PromptWindow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(Text(kCaption));
  setWindowIcon(ProgramIcon());
  resize(Px(kClientWidth), Px(kClientHeight));

  // Controls in creation order. Positions are fixed, as in the original form; the window
  // can still be resized, the controls stay where they are.
  auto* frame1 = new QFrame(this);
  frame1->setObjectName(QStringLiteral("Frame1"));
  frame1->setFrameShape(QFrame::HLine);
  frame1->setFrameShadow(QFrame::Sunken);
  frame1_ = frame1;

  auto* command1 = new QPushButton(Text(kOkText), this);
  command1->setObjectName(QStringLiteral("Command1"));
  command1->setFont(TahomaFont());
  command1_ = command1;
  command1->setFocusPolicy(Qt::StrongFocus);
  command1->setAutoDefault(true);  // Enter presses the focused button, as on Windows

  auto* label1 = new QLabel(Text(kPlugInText), this);
  label1->setObjectName(QStringLiteral("Label1"));
  label1->setWordWrap(true);
  label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label1_ = label1;

  auto* label2 = new QLabel(Text(kSetUpText), this);
  label2->setObjectName(QStringLiteral("Label2"));
  label2->setFont(TahomaFont());
  label2->setWordWrap(true);
  label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label2_ = label2;

  // The picture control is 120 twips wider than the client area: its right edge is cut off.
  auto* image2 = new QLabel(this);
  image2->setObjectName(QStringLiteral("Image2"));
  image2->setFrameShape(QFrame::Box);
  image2->setFrameShadow(QFrame::Plain);
  image2->setLineWidth(1);
  image2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  image2->setScaledContents(false);
  image2->setPixmap(Banner(devicePixelRatioF()));
  image2->setGeometry(kImagePlace);
  Relayout();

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

void PromptWindow::Relayout() {
  // The form's places at the form's font; a larger font moves what is below a
  // label down by what the label needs more, and the window grows to hold it
  // all, so nothing is ever cut off.
  auto fit = [](QLabel* label, QRect place) {
    const int needed = label->heightForWidth(place.width());
    if (needed > place.height()) place.setHeight(needed);
    label->setGeometry(place);
    return place;
  };
  const QRect label1 = fit(label1_, kLabel1Place);
  QRect label2Place = kLabel2Place;
  label2Place.moveTop(std::max(
      kLabel2Place.top(), label1.bottom() + 1 + kLabel2Place.top() - kLabel1Place.bottom() - 1));
  const QRect label2 = fit(label2_, label2Place);

  const int below = std::max(0, label2.bottom() - kLabel2Place.bottom());
  frame1_->setGeometry(kFramePlace.translated(0, below));

  QRect button = kButtonPlace.translated(0, below);
  const QSize hint = command1_->sizeHint();
  if (hint.width() > button.width()) button.setLeft(button.right() + 1 - hint.width());
  if (hint.height() > button.height()) button.setHeight(hint.height());
  command1_->setGeometry(button);

  const QSize client(
      std::max(Px(kClientWidth), button.right() + 1 + Px(kClientWidth) - kButtonPlace.right() - 1),
      std::max(Px(kClientHeight),
               button.bottom() + 1 + Px(kClientHeight) - kButtonPlace.bottom() - 1));
  setMinimumSize(client);
  if (width() < client.width() || height() < client.height()) resize(size().expandedTo(client));
}

void PromptWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::LanguageChange) {
    Relayout();
  }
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

bool InstallTranslations(const QLocale& locale) {
  static std::unique_ptr<QTranslator> current;
  if (current) {
    QCoreApplication::removeTranslator(current.get());
    current.reset();
  }
  EnsureResources();
  auto translator = std::make_unique<QTranslator>();
  const QString name = QStringLiteral("jackprompt");
  const QString separator = QStringLiteral("_");
  const QString installed =
      QCoreApplication::applicationDirPath() + QStringLiteral("/../share/corvalink/translations");
  if (!translator->load(locale, name, separator, installed) &&
      !translator->load(locale, name, separator, QStringLiteral(":/jackprompt/i18n"))) {
    return false;
  }
  QCoreApplication::installTranslator(translator.get());
  current = std::move(translator);
  return true;
}

void SetUpApplication(QApplication& app) {
  InstallTranslations(QLocale::system());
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
