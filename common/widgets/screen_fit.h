// Windows kept within the screen they open on: a form's design size or a
// size and place remembered from a larger screen can be more than a small
// screen holds.
#pragma once

class QWidget;

// Shrinks `window` to the available area of its screen (or the primary
// screen) and moves it so that it lies wholly inside that area. Nothing
// changes when there is no screen.
void FitToScreen(QWidget& window);
