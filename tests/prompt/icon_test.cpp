#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "ui/icon.h"

namespace corva::ui {
namespace {

// corvatool's icon comes in the hicolor theme's sizes, each drawn for its size.
TEST(AppIcon, HasEveryThemeSizeWithTransparentCorners) {
  const QIcon icon = AppIcon();
  ASSERT_FALSE(icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  for (int size : {16, 32, 48, 64, 128, 256}) {
    EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
    ASSERT_EQ(image.size(), QSize(size, size)) << size;
    ASSERT_TRUE(image.hasAlphaChannel()) << size;
    // A rounded tile: the corner is see-through, the middle is not.
    EXPECT_LT(qAlpha(image.pixel(0, 0)), 128) << size;
    EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255) << size;
  }
}

}  // namespace
}  // namespace corva::ui
