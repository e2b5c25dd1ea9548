// The smart pointer the DOM layer hands its objects out through. On Windows it
// counted COM references; here it is plain shared ownership: copies share one
// object, the last copy deletes it, and a null pointer holds nothing.
#pragma once

#include <memory>

template <class T>
using _com_ptr_t = std::shared_ptr<T>;
