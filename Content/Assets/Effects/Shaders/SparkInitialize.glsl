// Sparks: the kernel run once for each new spark.
#ifdef QUILLFERN_COMPUTE
layout(local_size_x = 64) in;
void main() {}
#endif
