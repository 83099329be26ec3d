// What a column drag shows on the page: a ghost of the header under the pointer, a marker
// at the drop point and a grabbing cursor everywhere. Built with text nodes only; the cursor
// is a rule of the stylesheet, switched on by a class of the root, since the page's policy
// refuses style elements made at run time.

import { clipCellText } from "../cellText.js";

const GHOST_STYLE = {
  position: "fixed",
  background: "var(--header-bg)",
  border: "1px solid var(--accent)",
  borderRadius: "6px",
  boxShadow: "0 4px 16px rgba(0,0,0,0.3)",
  opacity: "0.95",
  pointerEvents: "none",
  zIndex: "10000",
  display: "flex",
  alignItems: "center",
  padding: "0 8px",
  fontSize: "12px",
  fontWeight: "600",
  color: "var(--text)",
  fontFamily: "var(--font-sans)",
  whiteSpace: "nowrap",
  overflow: "hidden",
  textOverflow: "ellipsis",
  transform: "translateY(-4px)",
};

const MARKER_STYLE = {
  position: "fixed",
  width: "3px",
  background: "var(--accent)",
  borderRadius: "1px",
  pointerEvents: "none",
  zIndex: "10001",
  display: "none",
};

const TRIANGLE_STYLE = {
  position: "absolute",
  left: "50%",
  top: "-5px",
  transform: "translateX(-50%)",
  width: "0",
  height: "0",
  borderLeft: "5px solid transparent",
  borderRight: "5px solid transparent",
  borderTop: "5px solid var(--accent)",
};

function element(document, style) {
  const node = document.createElement("div");
  Object.assign(node.style, style);
  return node;
}

/** The root's class while a column is dragged (app.css gives every element the grabbing cursor). */
export const DRAGGING_CLASS = "column-dragging";

/**
 * Adds the ghost (over `box`, the dragged header's box, holding `text`) and the hidden marker
 * to the document and sets the grabbing cursor.
 */
export function createDragVisuals(document, box, text) {
  document.documentElement.classList.add(DRAGGING_CLASS);

  const ghost = element(document, GHOST_STYLE);
  ghost.textContent = clipCellText(text);
  Object.assign(ghost.style, { top: `${box.top}px`, left: `${box.left}px`, width: `${box.width}px`, height: `${box.height}px` });
  document.body.appendChild(ghost);

  const marker = element(document, MARKER_STYLE);
  marker.appendChild(element(document, TRIANGLE_STYLE));
  document.body.appendChild(marker);

  return {
    moveGhost(left) {
      ghost.style.left = `${left}px`;
    },
    showMarker(left, top, height) {
      Object.assign(marker.style, { display: "block", left: `${left}px`, top: `${top}px`, height: `${height}px` });
    },
    hideMarker() {
      marker.style.display = "none";
    },
    remove() {
      ghost.remove();
      marker.remove();
      document.documentElement.classList.remove(DRAGGING_CLASS);
    },
  };
}
