// The progress bar of the Device page and of the scan dialog, with the common
// control's behaviour: range 0 to 100, a step size, a position clamped to the
// range, a step past the end that starts over from the beginning, and a bar
// colour that can be set and put back to the style's own.
#pragma once

#include <QProgressBar>
#include <QString>
#include <cstdint>

namespace corva::ui {

// A bar colour: 0x00RRGGBB, or kDefaultColour for the style's own colour.
inline constexpr uint32_t kDefaultColour = 0xFF000000;
inline constexpr uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
}
// The colours of the link-quality levels.
inline constexpr uint32_t kColourPoor = Rgb(230, 0, 0);
inline constexpr uint32_t kColourFair = Rgb(230, 230, 0);
inline constexpr uint32_t kColourExcellent = Rgb(0, 230, 0);

class ProgressBar : public QProgressBar {
  Q_OBJECT
 public:
  static constexpr int kMinimum = 0;
  static constexpr int kMaximum = 100;

  explicit ProgressBar(QWidget* parent = nullptr);

  void SetStep(int step) { step_ = step; }
  int Step() const { return step_; }
  // Advances by the step; past the end the position starts over.
  void StepIt();
  // Sets the position, clamped to 0..100.
  void SetPosition(int position);
  int Position() const { return value(); }
  // 0x00RRGGBB, or kDefaultColour for the style's own colour.
  void SetBarColour(uint32_t colour);
  uint32_t BarColour() const { return colour_; }

  // What the bar stands for just now ("Link Quality: Fair"); it is part of the
  // bar's accessible value, so that the quality is not told by colour alone.
  void SetCaption(const QString& caption);
  QString Caption() const { return caption_; }
  // "Link Quality: Fair, 38 of 100", or "38 of 100" without a caption.
  QString AccessibleValue() const;

 private:
  QString caption_;
  int step_ = 10;
  uint32_t colour_;
};

}  // namespace corva::ui
