document.addEventListener("DOMContentLoaded", () => {
  document.getElementById("weather").textContent = "Sunny, 21 °C";
});
