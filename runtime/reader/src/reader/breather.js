// Long work on the page's thread gives the page back now and then, so that a page turn, a newer
// command or a close gets in meanwhile.

// A pause to await between small steps of long work: it gives the page back once the work has
// held it for `holdMs` by `now()`, and returns at once before that.
export function breather(now, holdMs) {
  let resumed = now();
  return async () => {
    if (now() - resumed < holdMs) return;
    await new Promise((resolve) => setTimeout(resolve, 0));
    resumed = now();
  };
}
