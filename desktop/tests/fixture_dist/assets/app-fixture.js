// A stand-in for the built page in the desktop's own tests.
document.getElementById("status").textContent = "fixture page ready";
