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

// The Google Calendar reading's steps are store methods for the page
// (bind_google_store.cpp binds them as functions of the store).
addOnPostRun(function () {
  var proto = Module['WasmStore'].prototype;
  ['google_start', 'google_start_desktop', 'google_next', 'google_receive', 'google_summary', 'google_forget',
   'google_forget_account'].forEach(function (name) {
    var f = Module['store_' + name];
    proto[name] = function () {
      return f.apply(null, [this].concat(Array.prototype.slice.call(arguments)));
    };
  });
});
