// @file The editor's state object.
#include "maker/editor_state.h"

namespace kivo {

EditorState editor;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// A fresh grid is all zeros, which has to be the empty cell.
static_assert(kEmptyCell == 0);

// One assignment from a fresh state, so no field can be left out of the reset.
void ResetEditorState() {
    editor = EditorState{};
}

}  // namespace kivo
