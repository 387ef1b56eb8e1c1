#pragma once
// The small silent movies the builder tests turn and crop, made once per test program.

#include "support/MovieFiles.h"

namespace builder_test {

inline QString movie(const QString &name, testing_support::movies::Layout layout, QSize upright) {
  testing_support::movies::MovieRecipe recipe;
  recipe.size = upright;
  recipe.layout = layout;
  recipe.frames = 6;
  recipe.audio = false;
  return testing_support::moviePath(name, recipe);
}

}  // namespace builder_test
