document.body.textContent = new URLSearchParams(location.search).get("code") ?? "";
