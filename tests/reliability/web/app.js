// The reliability suite's stand-in page: the suite checks the API, not the interface.
