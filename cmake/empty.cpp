// The shared library is made only of the modules linked into it.
