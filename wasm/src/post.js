// WasmStore's `delete` is two calls in one name: with an item id it deletes
// the item (the store method), without one it frees the store (embind's own).
addOnPostRun(function () {
  var proto = Module['WasmStore'].prototype;
  var free = proto['delete'];
  proto['delete'] = function () {
    if (arguments.length === 0) return free.call(this);
    return this['delete_item'].apply(this, arguments);
  };
});
