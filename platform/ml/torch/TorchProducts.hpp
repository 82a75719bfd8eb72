#pragma once

// Internal to the runtime module: the products of TorchScript models on the
// layer's own kernel. libtorch multiplies through OpenBLAS, whose thread
// count is one setting for the whole process and which the layer holds at
// one thread (its threads and libtorch's pool contend), so a TorchScript
// model's linear layers ran on one core whatever its prediction's count.
// The runtime puts its own kernels under libtorch's mm and addmm for
// float32 products of more than four rows (each output summed in order
// along k, split over the prediction's threads), while a TorchScript
// prediction runs on the calling thread; everything else still goes to
// libtorch's own.

namespace vd::ml::detail {

// While alive, this thread's TorchScript products take the layer's kernel.
class TorchScriptProducts {
public:
    TorchScriptProducts();
    ~TorchScriptProducts();
    TorchScriptProducts(const TorchScriptProducts&) = delete;
    TorchScriptProducts& operator=(const TorchScriptProducts&) = delete;
};

// Puts the layer's kernel under libtorch's (once, when the runtime starts).
void takeTorchScriptProducts();

}  // namespace vd::ml::detail
