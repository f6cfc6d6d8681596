// @file The editor's state object.
#include "editor_state.h"

namespace kivo {

EditorState editor;

void ResetEditorState() {
    for (auto& row : editor.EditorGrid)
        row.fill(kEmptyCell);
    editor.EditCursor = {};
    editor.CourseStart = {};
}

}  // namespace kivo
