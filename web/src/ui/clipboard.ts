// Puts a failure text on the clipboard so a player can paste it into a
// message to the server's owners. The asynchronous clipboard needs a secure
// context and a user gesture; where it refuses, the older copy command on a
// selected, invisible text field still works in most engines.

/** Resolves when the text is on the clipboard, rejects when neither way works. */
export async function copyText(text: string): Promise<void> {
  try {
    if (!navigator.clipboard) throw new Error("no asynchronous clipboard");
    await navigator.clipboard.writeText(text);
  } catch {
    copyBySelection(text);
  }
}

function copyBySelection(text: string): void {
  const previous = document.activeElement;
  const field = document.createElement("textarea");
  field.value = text;
  field.readOnly = true;
  // Out of sight but selectable: the page forbids selection everywhere else.
  field.style.cssText = "position:fixed;top:0;left:0;width:1px;height:1px;opacity:0;-webkit-user-select:text;user-select:text";
  document.body.append(field);
  let copied = false;
  try {
    field.focus({ preventScroll: true });
    field.select();
    copied = document.execCommand("copy");
  } finally {
    field.remove();
    if (previous instanceof HTMLElement) previous.focus({ preventScroll: true });
  }
  if (!copied) throw new Error("the copy command was refused");
}
