#include "ui/progress_bar.h"

#include "protocol/hooks.h"

namespace corva::ui {

ProgressBar::ProgressBar(QWidget* parent)
    : QProgressBar(parent), colour_(protocol::kDefaultColour) {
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
  if (colour == protocol::kDefaultColour) {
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
