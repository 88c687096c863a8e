// The keys the page reads while a book is open. Keys with Alt, Control or Meta belong to the
// host (Alt+Left goes back, Ctrl+F searches).
export function keyTurn(event, actions) {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  const next = ['ArrowRight', 'PageDown', ' '];
  const previous = ['ArrowLeft', 'PageUp'];
  if (event.key === ' ' && event.shiftKey) actions.turn('previous');
  else if (next.includes(event.key)) actions.turn('next');
  else if (previous.includes(event.key)) actions.turn('previous');
  else if (event.key === 'Home') actions.sectionEdge('start');
  else if (event.key === 'End') actions.sectionEdge('end');
  else return;
  event.preventDefault();
}
