// The filter popup's operators, in the order of its list.

export const FILTER_OPERATORS = Object.freeze([
  { op: "contains", label: "Contains", needsValue: true },
  { op: "equals", label: "Equals", needsValue: true },
  { op: "starts_with", label: "Starts with", needsValue: true },
  { op: "ends_with", label: "Ends with", needsValue: true },
  { op: "empty", label: "Is empty", needsValue: false },
  { op: "not_empty", label: "Is not empty", needsValue: false },
]);

export const needsValue = (op) => FILTER_OPERATORS.find((entry) => entry.op === op)?.needsValue ?? true;

/** A filter that needs a value is not applied with a blank one. */
export const canApply = (op, value) => !needsValue(op) || value.trim() !== "";
