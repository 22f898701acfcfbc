// Defines one function that takes no input and returns zero.
int acePlaceholder() { return 0; }
