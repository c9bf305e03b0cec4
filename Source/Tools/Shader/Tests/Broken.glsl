#pragma quillfern_template surface

void QuillfernSurface(inout qfnSurface surface) { surface.shine = 1.0; }
