#include "ui/page.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>

#include "link/adapters.h"

namespace corva::ui {

void Page::Reset() {
  CancelHandling();
}

void CancelHandling() {
  if (link::LinkOpen) {
    link::CloseAdapters();
    link::LinkOpen = 0;
  }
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
