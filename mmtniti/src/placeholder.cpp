// Plain function that returns 0 and touches no other state.
int mmtnitiPlaceholder() { return 0; }
