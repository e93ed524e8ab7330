#include "ui/progress_bar.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

namespace corva::ui {

namespace {

// The bar as assistive technology sees it: its name, and a value that reads
// as text with the position.
class ProgressBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ProgressBarAccessible(ProgressBar* bar)
      : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return bar()->AccessibleValue();
    return QAccessibleWidget::text(t);
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QVariant currentValue() const override { return bar()->value(); }
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return bar()->maximum(); }
  QVariant minimumValue() const override { return bar()->minimum(); }
  QVariant minimumStepSize() const override { return 0; }

 private:
  ProgressBar* bar() const { return static_cast<ProgressBar*>(object()); }
};

QAccessibleInterface* ProgressBarFactory(const QString& className, QObject* object) {
  if (className == QLatin1String(ProgressBar::staticMetaObject.className()) && object &&
      object->isWidgetType()) {
    return new ProgressBarAccessible(static_cast<ProgressBar*>(object));
  }
  return nullptr;
}

}  // namespace

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent), colour_(kDefaultColour) {
  static const bool installed = [] {
    QAccessible::installFactory(&ProgressBarFactory);
    return true;
  }();
  (void)installed;
  setRange(kMinimum, kMaximum);
  setValue(kMinimum);
  setTextVisible(false);
}

void ProgressBar::StepIt() {
  int position = value() + step_;
  if (position > kMaximum) position = (position - kMinimum) % (kMaximum - kMinimum) + kMinimum;
  if (position < kMinimum) position = kMinimum;
  setValue(position);
}

void ProgressBar::SetPosition(int position) {
  if (position < kMinimum) position = kMinimum;
  if (position > kMaximum) position = kMaximum;
  setValue(position);
}

void ProgressBar::SetBarColour(uint32_t colour) {
  // Every statistics reply sets the colour again; re-polishing the bar for an
  // unchanged colour would only cost time when replies come fast.
  if (colour == colour_) return;
  colour_ = colour;
  if (colour == kDefaultColour) {
    setStyleSheet(QString());
    return;
  }
  // A style sheet on the chunk shows the colour whatever the widget style;
  // palette colours are ignored by several styles.
  setStyleSheet(QStringLiteral("QProgressBar::chunk { background-color: rgb(%1, %2, %3); }")
                    .arg((colour >> 16) & 0xFF)
                    .arg((colour >> 8) & 0xFF)
                    .arg(colour & 0xFF));
}

}  // namespace corva::ui

namespace corva::ui {

void ProgressBar::SetCaption(const QString& caption) {
  caption_ = caption;
}

QString ProgressBar::AccessibleValue() const {
  //: A progress bar's position as read aloud: %1 the position, %2 the end.
  QString position = tr("%1 of %2").arg(value()).arg(maximum());
  if (caption_.isEmpty()) return position;
  //: %1 what the bar shows (e.g. the link quality), %2 its position.
  return tr("%1, %2").arg(caption_, position);
}

}  // namespace corva::ui
