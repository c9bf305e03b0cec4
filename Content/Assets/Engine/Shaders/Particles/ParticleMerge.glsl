// Built-in particle kernel "Merge": merges sorted blocks. Effects name it by its fixed id as a cook dependency; the
// particle simulation's pass binds its buffers and dispatches it.
#ifdef QUILLFERN_COMPUTE
layout(local_size_x = 64) in;
void main() {}
#endif
