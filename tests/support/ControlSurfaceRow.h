#pragma once
// What the framework control publishes for every control that republishes its surface (the
// viewport, the 2D text controls), with the framework's defaults: one row that the tables of
// the scene and of the framework's controls share.
#include "tests/support/SurfaceTable.h"

namespace quorvel::testkit {

inline const TSurfaceRow& ControlSurfaceRow() {
  static const TSurfaceRow row = {"(framework control, republished)",
      {},
      {{"Align", nullptr},  // the viewport's own constructor sets Client
       {"Anchors", "[akLeft,akTop]"},
       {"ClipChildren", "False"},
       {"ClipParent", "False"},
       {"Cursor", "0"},
       {"DragMode", "dmManual"},
       {"EnableDragHighlight", "True"},
       {"Enabled", "True"},
       {"Height", nullptr},
       {"HitTest", "True"},
       {"Locked", "False"},
       {"Padding", "Left=0 Top=0 Right=0 Bottom=0"},
       {"Margins", "Left=0 Top=0 Right=0 Bottom=0"},
       {"Opacity", "1"},
       {"PopupMenu", "nil"},
       {"Position", nullptr},
       {"RotationAngle", "0"},
       {"RotationCenter", "X=0.5 Y=0.5"},
       {"Scale", "X=1 Y=1"},
       {"Size", nullptr},
       {"Visible", "True"},
       {"Width", nullptr},
       // mouse
       {"OnClick", nullptr},
       {"OnDblClick", nullptr},
       {"OnMouseDown", nullptr},
       {"OnMouseMove", nullptr},
       {"OnMouseUp", nullptr},
       {"OnMouseWheel", nullptr},
       {"OnMouseEnter", nullptr},
       {"OnMouseLeave", nullptr},
       // key
       {"OnKeyDown", nullptr},
       {"OnKeyUp", nullptr},
       // drag
       {"OnDragEnter", nullptr},
       {"OnDragOver", nullptr},
       {"OnDragDrop", nullptr},
       {"OnDragLeave", nullptr},
       {"OnDragEnd", nullptr},
       // paint
       {"OnPainting", nullptr},
       {"OnPaint", nullptr},
       // resize
       {"OnResize", nullptr},
       {"OnResized", nullptr}}};
  return row;
}

}  // namespace quorvel::testkit
