#pragma once

// The drawing kit in one include: faces, colours, painters and glyphs.
#include "common/ui/Avatar.h"
#include "common/ui/BoardField.h"
#include "common/ui/Buttons.h"
#include "common/ui/Fonts.h"
#include "common/ui/Glyphs.h"
#include "common/ui/LevelPainters.h"
#include "common/ui/Palette.h"
#include "common/ui/Wordmark.h"
