#include "ui/page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>

#include "app/operations.h"

namespace corva::ui {

void Page::Reset() {
  CancelHandling();
}

void CancelHandling() {
  app::CloseLink();
}

QString MacText(const uint8_t* mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return QString::fromLatin1(text);
}

void ShowErrorBox(QWidget* owner, const char* title, const char* text) {
  QMessageBox box(QMessageBox::Critical, QString::fromLatin1(title), QString::fromLatin1(text),
                  QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void WaitForParameters(QWidget* owner) {
  if (app::ParametersKnown()) return;
  QProgressDialog dialog(QString::fromLatin1(kReadingParametersText), QString(), 0, 0, owner);
  dialog.setObjectName(QStringLiteral("parametersWait"));
  dialog.setWindowModality(Qt::WindowModal);
  dialog.setMinimumDuration(0);
  dialog.show();
  // The monitor's timer runs in this loop: it takes the block when it comes.
  app::AwaitParameters([](const std::function<bool()>& done, uint64_t timeoutMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer poll;
    poll.callOnTimeout([&] {
      if (done() || static_cast<uint64_t>(elapsed.elapsed()) >= timeoutMs) loop.quit();
    });
    poll.start(kParameterPollMs);
    loop.exec();
  });
}

void ShowNotSavedBox(QWidget* owner) {
  ShowErrorBox(owner, kNotSavedTitle, kNotSavedText);
}

QByteArray ReadEditText(const QLineEdit* edit) {
  return edit->text().toUtf8().left(kEditReadLimit);
}

QString StoredText(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

BusyCursor::BusyCursor() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
}
BusyCursor::~BusyCursor() {
  QApplication::restoreOverrideCursor();
}

}  // namespace corva::ui
