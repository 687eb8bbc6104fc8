#pragma once

#include "ui/editorwindow.h"

namespace vask {

class TfrmView;

// The register editors, each opened by the listing for its current row or a new one.
namespace editors {
void location(TfrmView &view, ui::EditMode mode);
void department(TfrmView &view, ui::EditMode mode);
void designation(TfrmView &view, ui::EditMode mode);
void menuLevel(TfrmView &view, ui::EditMode mode);
void systemUser(TfrmView &view, ui::EditMode mode);
void timeSet(TfrmView &view, ui::EditMode mode);
void timeZone(TfrmView &view, ui::EditMode mode);
void holiday(TfrmView &view, ui::EditMode mode);
void tzProfile(TfrmView &view, ui::EditMode mode);
void slotProfile(TfrmView &view, ui::EditMode mode);
void map(TfrmView &view, ui::EditMode mode);
} // namespace editors

} // namespace vask
