// Placeholder so that a layer library exists before its folder has sources.
namespace kx {}
