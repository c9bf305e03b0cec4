// Sparks: the kernel run for each spark at each step.
#ifdef QUILLFERN_COMPUTE
layout(local_size_x = 64) in;
void main() {}
#endif
