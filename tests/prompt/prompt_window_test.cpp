/*
 * Tests the prompt window by itself and then the whole program around it. The PromptWindow tests
 * build the window directly, look its controls up by object name through Control, and check
 * geometry, texts, fonts, pictures and focus. The PromptProgram tests go through RunProgram, which
 * enters the real event loop, acts on the window from a timer and returns the exit status. Both
 * groups use the one application object behind qApp, which has to exist before a test starts. Its
 * font and translations are shared state, so the tests that change them also set them back.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <functional>
#include <string>

#include "prompt_window.h"

namespace corva::prompt {
namespace {

// Looks among direct children only, and the type must match as well as the name. A miss records a
// failure but does not stop the test, so callers assert on the pointer before they use it.
template <typename T>
T* Control(QWidget& window, const char* name) {
  T* control = window.findChild<T*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
  EXPECT_NE(control, nullptr) << name;
  return control;
}

// Gives UTF-8, which lets accented captions be compared with plain literals and makes failure
// messages readable.
std::string Str(const QString& text) {
  return text.toStdString();
}

// Runs the program as main() does; `during` runs once the loop is up, with the shown
// window. A watchdog ends a loop that nothing else ends with status 99.
int RunProgram(const std::function<void(QWidget&)>& during) {
  auto& app = *qApp;
  QTimer act;
  act.setSingleShot(true);
  QObject::connect(&act, &QTimer::timeout, [&] {
    // Run creates the window itself, so it has to be found among the top-level widgets. The
    // visibility check skips a hidden window of the same name.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == QLatin1String("Form1") && top->isVisible()) {
        during(*top);
        return;
      }
    }
    // Nothing closes the program on this path, so the loop runs on until the watchdog ends it.
    ADD_FAILURE() << "no visible Form1";
  });
  // A zero timeout still needs a running event loop, so the action cannot start before Run gets
  // there.
  act.start(0);
  // Being local, the timer dies when this function returns and cannot end the loop of a later
  // test.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  watchdog.start(30000);
  return Run(static_cast<QApplication&>(app));
}

// At 15 twips a pixel, 7425 / 15 = 495 and 3675 / 15 = 245.
TEST(PromptWindow, CaptionSizeAndProduct) {
  PromptWindow window;
  EXPECT_EQ(Str(window.windowTitle()), "Corvaplex - Connect Hardware");
  // Client area 7425 x 3675 twips.
  EXPECT_EQ(window.size(), QSize(495, 245));
  // An ordinary resizable window.
  EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  EXPECT_TRUE(window.isWindow());

  // Name and version belong to the application, not the window, and stay set for the tests that
  // follow.
  SetUpApplication(*static_cast<QApplication*>(qApp));
  EXPECT_EQ(Str(QCoreApplication::applicationName()), "Brightjack");
  EXPECT_EQ(Str(QCoreApplication::applicationVersion()), "1.00");
}

// Example for Frame1: 120 / 15 = 8, 2760 / 15 = 184, 7215 / 15 = 481, 135 / 15 = 9. Image2 is 503
// wide in a window of 495, so it reaches past the right edge on purpose.
TEST(PromptWindow, ControlsInCreationOrderAtTheirPlaces) {
  struct Place {
    const char* name;
    QRect pixels;
  };
  // Twips / 15.
  const Place places[] = {
      {"Frame1", QRect(8, 184, 481, 9)},      // 120,2760 7215x135
      {"Command1", QRect(392, 208, 89, 25)},  // 5880,3120 1335x375
      {"Label1", QRect(80, 80, 321, 33)},     // 1200,1200 4815x495
      {"Label2", QRect(80, 128, 313, 45)},    // 1200,1920 4695x675
      {"Image2", QRect(0, 0, 503, 63)},       // 0,0 7545x945
  };
  PromptWindow window;
  QStringList order;
  // Qt lists children in the order they were created, which is also their stacking order. An extra
  // widget would break the joined string too.
  for (QObject* child : window.children()) {
    if (child->isWidgetType()) {
      order << child->objectName();
    }
  }
  EXPECT_EQ(Str(order.join(',')), "Frame1,Command1,Label1,Label2,Image2");
  for (const Place& place : places) {
    QWidget* control = Control<QWidget>(window, place.name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->geometry(), place.pixels) << place.name;
  }
  auto* frame1 = Control<QFrame>(window, "Frame1");
  ASSERT_NE(frame1, nullptr);
  EXPECT_EQ(frame1->frameShape(), QFrame::HLine);
}

TEST(PromptWindow, TextsAndFonts) {
  PromptWindow window;
  window.show();
  auto* label1 = Control<QLabel>(window, "Label1");
  auto* label2 = Control<QLabel>(window, "Label2");
  auto* ok = Control<QPushButton>(window, "Command1");
  ASSERT_TRUE(label1 && label2 && ok);

  EXPECT_EQ(Str(ok->text()), "OK");
  EXPECT_EQ(Str(label1->text()),
            "To complete the installation of your USB Adaptor, plug it into a USB port on "
            "your PC now.");
  // On Linux no wizard runs: the system sets the adaptor up by itself.
  EXPECT_EQ(Str(label2->text()),
            "If this is the first time this adaptor has been plugged in, your system sets it up "
            "by itself; this takes a few seconds.  Press the OK button below when its network "
            "connection appears.");

  // Label1 keeps the window's font; Label2 and the button ask for Tahoma 8.25 pt.
  EXPECT_FALSE(label1->testAttribute(Qt::WA_SetFont));
  // With no font of its own the label follows the application's default, which the larger-font
  // test relies on.
  EXPECT_EQ(label1->font(), window.font());
  for (QWidget* tahoma : {static_cast<QWidget*>(label2), static_cast<QWidget*>(ok)}) {
    // QFont::family returns the name asked for, not the face found, so this holds on a system
    // without Tahoma too.
    EXPECT_EQ(Str(tahoma->font().family()), "Tahoma") << Str(tahoma->objectName());
    EXPECT_DOUBLE_EQ(tahoma->font().pointSizeF(), 8.25) << Str(tahoma->objectName());
    EXPECT_EQ(tahoma->font().weight(), QFont::Normal) << Str(tahoma->objectName());
    // Without Tahoma its stand-in is narrowed to Tahoma's width.
    const bool haveTahoma = QFontDatabase::hasFamily(QStringLiteral("Tahoma"));
    EXPECT_EQ(tahoma->font().stretch(),
              haveTahoma ? int(QFont::AnyStretch) : int(QFont::SemiCondensed));
  }

  // Both labels wrap, and the wrapped text is whole inside the label with the face the
  // system actually uses.
  for (QLabel* label : {label1, label2}) {
    EXPECT_TRUE(label->wordWrap());
    const QRect area = label->contentsRect();
    // The rectangle limits the width at which lines break but not the height, so text with too
    // many lines comes out taller than the label.
    const QRect used =
        QFontMetrics(label->font())
            .boundingRect(area, Qt::TextWordWrap | static_cast<int>(label->alignment()),
                          label->text());
    EXPECT_LE(used.height(), area.height())
        << Str(label->objectName()) << " in " << Str(QFontInfo(label->font()).family());
    // Wrapping breaks only between words; a single word wider than the label would show up here.
    EXPECT_LE(used.width(), area.width()) << Str(label->objectName());
  }
}

// With a larger default font the labels grow, what is below them moves down,
// and the window grows to hold it all: no text is cut off, nothing overlaps.
TEST(PromptWindow, LayoutFollowsALargerFont) {
  // The font is application-wide, so it is kept and put back at the end.
  const QFont old = QApplication::font();
  for (const double points : {14.0, 20.0}) {
    QFont large = old;
    large.setPointSizeF(points);
    QApplication::setFont(large);
    // Built only after the font change, so the layout is worked out with the large font from the
    // start.
    PromptWindow window;
    window.show();
    auto* label1 = Control<QLabel>(window, "Label1");
    auto* label2 = Control<QLabel>(window, "Label2");
    auto* frame1 = Control<QFrame>(window, "Frame1");
    auto* ok = Control<QPushButton>(window, "Command1");
    ASSERT_TRUE(label1 && label2 && frame1 && ok);
    for (QLabel* label : {label1, label2}) {
      const QRect used =
          QFontMetrics(label->font())
              .boundingRect(label->contentsRect(), Qt::TextWordWrap | Qt::AlignLeft, label->text());
      EXPECT_LE(used.height(), label->contentsRect().height())
          << points << " pt: " << Str(label->objectName());
    }
    // The text must have room for at least two lines; a label left at one line would fail here.
    EXPECT_GE(label1->height(), QFontMetrics(label1->font()).height() * 2) << points;
    // QRect::bottom is the last row inside the rectangle: at y 80 and height 33 it is 112, so
    // equality would already mean a shared row.
    EXPECT_LE(label1->geometry().bottom(), label2->geometry().top()) << points;
    EXPECT_LE(label2->geometry().bottom(), frame1->geometry().top()) << points;
    EXPECT_LE(frame1->geometry().bottom(), ok->geometry().top()) << points;
    EXPECT_GE(ok->height(), ok->sizeHint().height()) << points;
    EXPECT_GE(ok->width(), ok->sizeHint().width()) << points;
    EXPECT_TRUE(window.rect().contains(ok->geometry())) << points;
    // Adding 1 turns the last row into a height. In the normal layout the button ends at 208 + 25
    // - 1 = 232 and needs 233. The minimum keeps the user from shrinking the window over the
    // button.
    EXPECT_GE(window.minimumHeight(), ok->geometry().bottom() + 1) << points;
  }
  QApplication::setFont(old);
}

TEST(PromptWindow, GermanAndFrenchFromTheLocale) {
  struct Case {
    const char* locale;
    const char* caption;
    const char* label2Start;
  };
  const Case cases[] = {
      {"de_DE", "Corvaplex - Hardware anschließen", "Wird dieser Adapter zum ersten Mal"},
      {"fr_FR", "Corvaplex - Connecter le matériel", "Si cet adaptateur est branché"},
  };
  for (const Case& c : cases) {
    // Has to come before the window is built, so that its texts are looked up in the new language.
    ASSERT_TRUE(InstallTranslations(QLocale(QString::fromLatin1(c.locale)))) << c.locale;
    PromptWindow window;
    window.show();
    EXPECT_EQ(Str(window.windowTitle()), c.caption);
    auto* label2 = Control<QLabel>(window, "Label2");
    ASSERT_NE(label2, nullptr);
    // The opening words are enough to show which language is in use; the height check below covers
    // the full text.
    EXPECT_TRUE(label2->text().startsWith(QString::fromUtf8(c.label2Start))) << Str(label2->text());
    const QRect used =
        QFontMetrics(label2->font())
            .boundingRect(label2->contentsRect(), Qt::TextWordWrap | Qt::AlignLeft, label2->text());
    EXPECT_LE(used.height(), label2->contentsRect().height()) << c.locale;
  }
  // English has no translation to install, hence false. The call must still drop the French one,
  // as the next window shows, and so leaves English for later tests.
  EXPECT_FALSE(InstallTranslations(QLocale(QStringLiteral("en_US"))));
  PromptWindow english;
  EXPECT_EQ(Str(english.windowTitle()), "Corvaplex - Connect Hardware");
}

// At ratio 2 the 499 x 59 banner has 998 x 118 real pixels but keeps its size in the layout.
TEST(PromptWindow, SharpBannerAndIconsAtTwiceThePixels) {
  const QPixmap sharp = Banner(2.0);
  EXPECT_EQ(sharp.size(), QSize(998, 118));
  EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
  EXPECT_EQ(sharp.deviceIndependentSize().toSize(), QSize(499, 59));
  // The same picture: a scaled-down 2x banner matches the 1x one closely.
  const QImage small =
      sharp.toImage().scaled(499, 59, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QImage plain = Banner().toImage();
  // Edges of the text differ a little after scaling; on average the colours agree.
  long difference = 0;
  int samples = 0;
  for (int y = 0; y < 59; ++y) {
    for (int x = 0; x < 499; ++x) {
      const QColor a = small.pixelColor(x, y);
      const QColor b = plain.pixelColor(x, y);
      difference += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                    std::abs(a.blue() - b.blue());
      ++samples;
    }
  }
  // Each sample adds up three colour channels, so the limit of 12 allows about 4 a channel. The
  // average is taken over 499 x 59 = 29441 pixels.
  EXPECT_LT(difference / samples, 12);
  const QIcon icon = ProgramIcon();
  const QImage icon64 = icon.pixmap(QSize(32, 32), 2.0).toImage();
  // QIcon does not enlarge a pixmap, so this size needs a picture of at least 64 pixels in the
  // icon.
  EXPECT_EQ(icon64.size(), QSize(64, 64));
}

TEST(PromptWindow, OkIsTheOnlyFocusableControlAndHasTheFocus) {
  PromptWindow window;
  window.show();
  window.activateWindow();
  // The application has no focus widget until one of its windows is active, so the checks below
  // must wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  auto* ok = Control<QPushButton>(window, "Command1");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), ok);

  // This search goes through all levels, so a widget nested in another control is checked too.
  for (QWidget* control : window.findChildren<QWidget*>()) {
    if (control != ok) {
      EXPECT_EQ(control->focusPolicy(), Qt::NoFocus) << Str(control->objectName());
    }
  }
  // Tab has nowhere else to go.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), ok);
  // Backtab is Shift+Tab, the same check in the other direction.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), ok);
}

TEST(PromptWindow, BannerIsA24Bit499x59Picture) {
  const QPixmap banner = Banner();
  EXPECT_EQ(banner.size(), QSize(499, 59));
  EXPECT_FALSE(banner.hasAlphaChannel());

  // PNG header: 8 bits per sample, colour type 2 (RGB, no alpha) - 24 bits a pixel.
  QFile file(QStringLiteral(":/jackprompt/art/banner.png"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The signature takes 8 bytes and the chunk length 4, which puts the chunk type at 12. Width and
  // height fill 16 to 23, so bit depth is at 24 and colour type at 25. The file is read because a
  // loaded pixmap may have been converted to another depth.
  const QByteArray header = file.read(26);
  ASSERT_EQ(header.size(), 26);
  EXPECT_EQ(header.mid(12, 4), QByteArray("IHDR"));
  EXPECT_EQ(static_cast<int>(header[24]), 8);
  EXPECT_EQ(static_cast<int>(header[25]), 2);
}

TEST(PromptWindow, RenderShowsTheBannerUnscaledAndCutOffAtTheRight) {
  PromptWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* image2 = Control<QLabel>(window, "Image2");
  ASSERT_NE(image2, nullptr);
  EXPECT_FALSE(image2->hasScaledContents());
  EXPECT_EQ(image2->frameShape(), QFrame::Box);
  EXPECT_EQ(image2->frameShadow(), QFrame::Plain);
  EXPECT_EQ(image2->lineWidth(), 1);
  // Image2 ends at column 502 and the window at 494, so the last 8 columns are cut off.
  EXPECT_GT(image2->geometry().right(), window.rect().right());

  const QImage shot = window.grab().toImage();
  const QImage banner = Banner().toImage();
  // A grab is measured in device pixels, so the expected size is multiplied by the ratio.
  ASSERT_EQ(shot.size(), QSize(495, 245) * shot.devicePixelRatio());
  // Inside the one-pixel border the picture starts at 1,1, pixel for pixel.
  for (const QPoint at : {QPoint(0, 0), QPoint(30, 25), QPoint(200, 20), QPoint(480, 57)}) {
    EXPECT_EQ(shot.pixel(at + QPoint(1, 1)), banner.pixel(at)) << at.x() << "," << at.y();
  }
  // The border is one colour all round the visible part.
  const QRgb border = shot.pixel(0, 0);
  // Row 62 is the last of the label's 63 rows, its bottom border.
  EXPECT_EQ(shot.pixel(0, 62), border);
  EXPECT_EQ(shot.pixel(494, 0), border);
  EXPECT_NE(shot.pixel(494, 30), border);  // the right border lies outside the window

  // Kept for the user guide.
  ASSERT_TRUE(QDir().mkpath(QStringLiteral(CORVA_SCREENSHOT_DIR)));
  // The macro has to be a string literal, since it is joined to the file name at compile time.
  EXPECT_TRUE(shot.save(QStringLiteral(CORVA_SCREENSHOT_DIR "/jackprompt.png")));
}

TEST(PromptWindow, CarriesTheProgramIcon) {
  PromptWindow window;
  const QList<QSize> sizes = window.windowIcon().availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));
  EXPECT_TRUE(sizes.contains(QSize(32, 32)));
  for (int size : {16, 32}) {
    // Passing the ratio 1.0 keeps the result independent of the screen the test runs on.
    const QImage image = window.windowIcon().pixmap(QSize(size, size), 1.0).toImage();
    EXPECT_EQ(image.size(), QSize(size, size));
    EXPECT_TRUE(image.hasAlphaChannel());
  }
}

TEST(PromptProgram, ShowsTheWindowCentredOnTheScreen) {
  QRect frame;
  QRect screen;
  const int status = RunProgram([&](QWidget& window) {
    // Measured while the window is open, because Run returns only after it has closed.
    frame = window.frameGeometry();
    screen = window.screen()->availableGeometry();
    window.close();
  });
  EXPECT_EQ(status, 0);
  // A default QRect is not valid, so this also shows that the callback ran.
  ASSERT_TRUE(frame.isValid());
  const QPoint offset = frame.center() - screen.center();
  // Centres are whole pixels, so rounding can put them one apart.
  EXPECT_LE(std::abs(offset.x()), 1) << frame.x() << "," << frame.y();
  EXPECT_LE(std::abs(offset.y()), 1) << frame.x() << "," << frame.y();
}

TEST(PromptProgram, OkEndsWithStatusZero) {
  bool hadFocus = false;
  const int status = RunProgram([&](QWidget& window) {
    auto* ok = Control<QPushButton>(window, "Command1");
    // A failed assertion leaves only the callback. The loop then goes on to the watchdog, and the
    // status check fails as well.
    ASSERT_NE(ok, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Read before the click, which could itself give the button the focus.
    hadFocus = ok->hasFocus();
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(hadFocus);
}

TEST(PromptProgram, SpaceOnTheFocusedOkEndsWithStatusZero) {
  // The key goes to whichever control has the focus.
  const int status = RunProgram([](QWidget& window) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // Sends press and release; a button counts as clicked at the release.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  });
  EXPECT_EQ(status, 0);
}

TEST(PromptProgram, CloseBoxEndsWithStatusZero) {
  const int status = RunProgram([](QWidget& window) {
    // What the window system sends for a click on the close box.
    ASSERT_NE(window.windowHandle(), nullptr);
    // Closes the native window instead of calling QWidget::close, so the request takes the route
    // through the window handle.
    window.windowHandle()->close();
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace corva::prompt
