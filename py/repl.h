// Helpers of the interactive prompt: whether a typed statement needs more
// lines, and completion of names and attributes.
#pragma once

#include <cstddef>

struct vl_print_t;

// True when the text (lines typed so far, joined by "\n") cannot be run yet.
bool vl_repl_continue_with_input(const char *input);

// Completes the dotted word that ends at str + len. Returns the number of
// bytes to insert (at *compl_str), 0 for none, or -1 after printing a list
// of candidates to print.
int vl_repl_autocomplete(const char *str, size_t len, const vl_print_t *print, const char **compl_str);
