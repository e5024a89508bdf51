import icon from '../assets/app-icon.png';

export function MainWindowRoot() {
  return (
    <div class="window-root" data-root="main">
      <img src={icon} alt="" />
      <h1>Brindlecove</h1>
    </div>
  );
}
